#pragma once
// Waiting that a stop request cuts short: back-off and retry waits, ticks. Components
// take a `Sleeper` so that tests can replace real time with their own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace brivex {

/// Waits `duration` unless `stop` is requested first; true when the whole time passed.
inline bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

/// A wait as components use it: `sleepFor` in production, a recorder in tests.
using Sleeper = std::function<bool(std::chrono::nanoseconds, std::stop_token)>;

}  // namespace brivex
