/*
 * Breaks a system clock time into local calendar fields with localtime_r, which fills the caller's
 * own buffer.
 */
#include <time.h>

#include "printer/printer_service.hpp"

namespace brivex::printer {

std::tm localTimeOf(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace brivex::printer
