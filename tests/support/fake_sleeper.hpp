#pragma once
// A stand-in for the waits that components take as a `Sleeper` (back-offs, retry waits):
// no real time passes, every wait is recorded, and a test can hold waits to look at the
// component while it is waiting.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/stop_wait.hpp"

namespace brivex::test {

class FakeSleeper {
 public:
  /// The wait to hand to a component; the fake must outlive it. A wait records its
  /// length, then passes at once (or, while held, once `release` is called or its stop
  /// token is raised) and answers as a real one: false when it was stopped.
  Sleeper sleeper() {
    return [this](std::chrono::nanoseconds d, std::stop_token stop) {
      std::unique_lock lock(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
      ++inside_;
      mostInside_ = std::max(mostInside_, inside_);
      changed_.notify_all();
      if (ignoreStop_) {
        // A wait that misses the stop: the component must still not act once it wakes.
        changed_.wait(lock, [&] { return released_; });
      } else {
        changed_.wait(lock, stop, [&] { return !hold_ || released_; });
      }
      --inside_;
      changed_.notify_all();
      return ignoreStop_ || !stop.stop_requested();
    };
  }

  /// Waits from now on block until `release` (or their stop token, unless `ignoreStop`).
  void hold(bool ignoreStop = false) {
    std::lock_guard lock(mu_);
    hold_ = true;
    released_ = false;
    ignoreStop_ = ignoreStop;
  }
  /// Lets held waits, and every later one, pass.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }

  /// Waits up to `timeout` until `n` waits have begun in all; true when they have.
  bool waitForWaits(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return waits_.size() >= n; });
  }

  /// Waits up to `timeout` until no wait is in progress (every held one has returned).
  bool waitForNoneWaiting(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return inside_ == 0; });
  }

  /// The length of every wait asked for, in order, in whole seconds.
  std::vector<std::chrono::seconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  /// Forgets the waits recorded so far.
  void clear() {
    std::lock_guard lock(mu_);
    waits_.clear();
  }
  /// The most waits that were in progress at the same time.
  int mostAtOnce() const {
    std::lock_guard lock(mu_);
    return mostInside_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::vector<std::chrono::seconds> waits_;
  int inside_ = 0;
  int mostInside_ = 0;
  bool hold_ = false;
  bool ignoreStop_ = false;
  bool released_ = false;
};

}  // namespace brivex::test
