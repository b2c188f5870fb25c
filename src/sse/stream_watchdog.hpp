#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace brivex::sse {

/// Gives up a transfer that stays quiet too long: when its deadline passes before it was
/// moved, it requests stop on the stop source it was given (which the transfer observes)
/// and remembers that it did. Watches on a thread of its own, which the destructor ends.
class StreamWatchdog {
 public:
  /// Starts watching with no deadline.
  explicit StreamWatchdog(std::stop_source target);
  ~StreamWatchdog();
  StreamWatchdog(const StreamWatchdog&) = delete;
  StreamWatchdog& operator=(const StreamWatchdog&) = delete;

  /// Sets the deadline to now plus `limit`, earlier or later than before. Cheap: meant
  /// to be called on every read.
  void expireAfter(std::chrono::nanoseconds limit);

  /// True once the deadline passed and the stop was requested by this watchdog.
  bool fired() const { return fired_.load(); }

 private:
  void watch();

  std::stop_source target_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool ending_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace brivex::sse
