#include <cstdlib>
#include <string>

#include "config/config_service.hpp"

namespace brivex::config {

std::string GetDefaultConfigDir() {
  const char* programData = std::getenv("ProgramData");
  std::string base = programData != nullptr && *programData != '\0' ? programData : "C:\\ProgramData";
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return base + "BrivexPrinter";
}

}  // namespace brivex::config
