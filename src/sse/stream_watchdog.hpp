#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "common/clock.hpp"
#include "common/restartable_worker.hpp"

namespace brivex::sse {

/// Gives up a transfer that stays quiet too long: when its deadline passes before it was
/// moved, it requests stop on the stop source it was given (which the transfer observes)
/// and remembers that it did. Watches on a task of its own, which the destructor ends.
class StreamWatchdog {
 public:
  /// Starts watching with no deadline; time is `clock`'s, which must outlive the watchdog.
  explicit StreamWatchdog(std::stop_source target, const Clock& clock = systemClock());
  ~StreamWatchdog();
  StreamWatchdog(const StreamWatchdog&) = delete;
  StreamWatchdog& operator=(const StreamWatchdog&) = delete;

  /// Sets the deadline to now plus `limit`, earlier or later than before. Cheap: meant
  /// to be called on every read.
  void expireAfter(std::chrono::nanoseconds limit);

  /// True once the deadline passed and the stop was requested by this watchdog.
  bool fired() const { return fired_.load(); }

 private:
  void watch(std::stop_token stop);

  std::stop_source target_;
  const Clock& clock_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  /// Ends the watcher's current wait (for an earlier deadline).
  std::stop_source wake_;
  std::atomic<bool> fired_{false};
  RestartableWorker watcher_;
};

}  // namespace brivex::sse
