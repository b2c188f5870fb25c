#include <time.h>

#include "common/local_time.hpp"

namespace brivex {

std::optional<std::tm> localTime(std::time_t seconds) {
  std::tm local{};
  // The CRT's per-call form: the plain one shares a buffer between threads.
  if (::localtime_s(&local, &seconds) != 0) return std::nullopt;
  return local;
}

}  // namespace brivex
