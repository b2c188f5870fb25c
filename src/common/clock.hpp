#pragma once
// Time as logic reads it: a monotonic clock for intervals, a wall clock for stamps that
// must survive a restart, and a wait that a stop request cuts short. Components take a
// `Clock&` so that tests can drive time by hand (tests/support/manual_clock.hpp).
#include <chrono>
#include <stop_token>

#include "common/stop_wait.hpp"

namespace brivex {

class Clock {
 public:
  virtual ~Clock() = default;

  /// The monotonic time that intervals, ages and deadlines are measured on.
  virtual std::chrono::steady_clock::time_point now() const = 0;

  /// The wall time that records are stamped with (it must survive a restart).
  virtual std::chrono::system_clock::time_point wallNow() const = 0;

  /// Waits `duration` of this clock's time unless `stop` is requested first; true when
  /// the whole time passed.
  virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;

  /// `sleepFor` as a `Sleeper`; the clock must outlive it.
  Sleeper sleeper() const {
    return [this](std::chrono::nanoseconds d, std::stop_token stop) { return sleepFor(d, std::move(stop)); };
  }
};

/// The machine's clocks and a real wait.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    return brivex::sleepFor(duration, std::move(stop));
  }
};

/// The one system clock of the process; it lives as long as the process.
inline const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace brivex
