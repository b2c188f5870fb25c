#include <windows.h>
// After windows.h: needs its types.
#include <shellapi.h>

#include "common/wide_text.hpp"
#include "host/process_arguments.hpp"

namespace brivex::host {

std::vector<std::string> processArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Only when the system cannot split its own command line (out of memory): the
  // C runtime's split, exact for ASCII.
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace brivex::host
