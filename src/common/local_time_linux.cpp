#include <time.h>

#include "common/local_time.hpp"

namespace brivex {

std::optional<std::tm> localTime(std::time_t seconds) {
  std::tm local{};
  // The reentrant form: the plain one shares a static buffer between threads.
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local;
}

}  // namespace brivex
