#pragma once
// A clock that moves only when the test says so. Its waits either block until the test
// moves the clock past their end (or their stop token is raised), or, with
// `sleepsMoveTime`, move the clock themselves and return at once. Every wait is recorded,
// and a test can wait for a component to be sleeping, or to have read the time, before
// it acts.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/clock.hpp"

namespace brivex::test {

class ManualClock final : public Clock {
 public:
  /// The wall time the clock starts at (2025-12-06T05:46:40Z).
  static constexpr std::chrono::milliseconds kWallStart{1'765'000'000'000};

  explicit ManualClock(bool sleepsMoveTime = false) : sleepsMoveTime_(sleepsMoveTime) {}

  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    ++readings_;
    changed_.notify_all();
    return steadyStart_ + elapsed_;
  }
  std::chrono::system_clock::time_point wallNow() const override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::time_point(kWallStart) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    std::unique_lock lock(mu_);
    sleeps_.push_back(duration);
    if (sleepsMoveTime_) {
      elapsed_ += duration;
      changed_.notify_all();
      return !stop.stop_requested();
    }
    const auto end = elapsed_ + duration;
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return elapsed_ >= end; });
    --sleeping_;
    changed_.notify_all();
    return elapsed_ >= end && !stop.stop_requested();
  }

  /// Moves both clocks forward by `d`, ending the waits it passes.
  void advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      elapsed_ += d;
    }
    changed_.notify_all();
  }
  /// The time moved since construction.
  std::chrono::nanoseconds elapsed() const {
    std::lock_guard lock(mu_);
    return elapsed_;
  }
  /// Waits up to `timeout` of real time until `n` waits are in progress at once.
  bool waitForSleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return sleeping_ >= n; });
  }
  /// How often the monotonic time was read.
  std::size_t readings() const {
    std::lock_guard lock(mu_);
    return readings_;
  }
  /// Waits up to `timeout` of real time until the monotonic time was read `n` times in all.
  bool waitForReadings(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return readings_ >= n; });
  }
  /// The length of every wait asked for, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  void clearSleeps() {
    std::lock_guard lock(mu_);
    sleeps_.clear();
  }

 private:
  const bool sleepsMoveTime_;
  const std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  mutable std::chrono::nanoseconds elapsed_{0};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
  mutable std::size_t sleeping_ = 0;
  mutable std::size_t readings_ = 0;
};

}  // namespace brivex::test
