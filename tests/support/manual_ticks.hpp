/*
 * Hands a test's ticks to waiting threads through a mutex-guarded count, so a tick fired before
 * anyone waits is kept.
 */
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

#include "order/processor.hpp"

namespace brivex::test {

/// A queue ticker that ticks only when the test says so (`fire`).
class ManualTicks {
 public:
  std::function<order::TickWait()> factory() {
    // Both lambdas keep `this`, so this object must outlive them.
    return [this] {
      return [this](std::stop_token stop) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, stop, [&] { return pending_ > 0; });
        // Stop wins over a pending tick, which stays counted.
        if (stop.stop_requested()) return false;
        --pending_;
        return true;
      };
    };
  }
  void fire(int n = 1) {
    {
      std::lock_guard lock(mu_);
      pending_ += n;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int pending_ = 0;
};

}  // namespace brivex::test
