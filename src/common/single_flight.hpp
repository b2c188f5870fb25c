#pragma once
// Runs one piece of expensive work at a time and lets callers that ask for the same work
// meanwhile share its result instead of starting it again.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivex {

/// At most one call of the work runs at a time. A caller that asks for the same key as
/// the running call waits for it and gets a copy of its result; a caller with another
/// key waits until the running call has ended, then runs its own.
template <class Value>
class SingleFlight {
 public:
  /// Runs `work` for `key`, or joins the running call for the same key.
  Value run(const std::string& key, const std::function<Value()>& work) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!running_) break;
      ++waiting_;
      if (running_->key == key) {
        std::shared_ptr<Flight> flight = running_;
        changed_.wait(lock, [&] { return flight->result.has_value(); });
        --waiting_;
        return *flight->result;
      }
      changed_.wait(lock, [&] { return !running_; });
      --waiting_;
    }
    auto flight = std::make_shared<Flight>();
    flight->key = key;
    running_ = flight;
    lock.unlock();
    Value value = work();
    lock.lock();
    flight->result.emplace(value);
    running_.reset();
    lock.unlock();
    changed_.notify_all();
    return value;
  }

  /// Callers waiting for a running call, to share its result or to run their own.
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  struct Flight {
    std::string key;
    std::optional<Value> result;
  };
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::shared_ptr<Flight> running_;
  std::size_t waiting_ = 0;
};

}  // namespace brivex
