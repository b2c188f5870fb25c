#include <cstdlib>
#include <string>

#include "common/wide_text.hpp"
#include "config/config_service.hpp"

namespace brivex::config {

// Read as UTF-16: the narrow environment is in the ANSI code page, and paths are UTF-8.
std::string GetDefaultConfigDir() {
  const wchar_t* programData = ::_wgetenv(L"ProgramData");
  std::string base = programData != nullptr && *programData != L'\0' ? narrow(programData) : "C:\\ProgramData";
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return base + "BrivexPrinter";
}

}  // namespace brivex::config
