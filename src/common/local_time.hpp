#pragma once
#include <chrono>
#include <ctime>
#include <optional>

namespace brivex {

/// The broken-down time of `seconds` since the Unix epoch in the machine's time zone;
/// none when the system cannot convert it. Safe to call from any thread.
std::optional<std::tm> localTime(std::time_t seconds);

/// The same for a clock reading (whole seconds).
inline std::optional<std::tm> localTime(std::chrono::system_clock::time_point t) {
  return localTime(std::chrono::system_clock::to_time_t(t));
}

}  // namespace brivex
