#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace brivex {

/// Wakes one consumer that waits on several channels at once (see `receiveEither`). A
/// channel signals every waiter attached to it when an item arrives or it is closed.
class ChannelWaiter {
 public:
  /// Marks the waiter ready and wakes it.
  void signal() {
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
  }

  /// Waits until signalled since the last wait, or until `stop` is requested.
  void wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, stop, [&] { return ready_; });
    ready_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool ready_ = false;
};

/// A bounded queue between tasks. `trySend` never blocks: it refuses when the queue is
/// full; a producer that must not lose its item waits for room first (`waitForRoom`).
/// Consumers block until an item arrives, a stop is requested or the channel is closed;
/// nothing polls.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  /// Queues `item` unless the channel is full or closed; true when queued.
  bool trySend(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      // Under the lock, so that a waiter that detaches has no signal still coming.
      for (auto* w : waiters_) w->signal();
    }
    ready_.notify_one();
    return true;
  }

  /// Waits until the channel has room for an item, is closed, or `stop` is requested;
  /// true when there is room. With one producer, a `trySend` right after a true answer
  /// succeeds (unless the channel was closed meanwhile).
  bool waitForRoom(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
    return !closed_ && items_.size() < capacity_;
  }

  /// The oldest item, if any, without waiting.
  std::optional<T> tryReceive() {
    std::lock_guard lock(mutex_);
    return popLocked();
  }

  /// The oldest item, waiting as long as it takes; none once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  /// The oldest item, waiting until one arrives; none when `stop` is requested first, or
  /// when the channel is closed and empty.
  std::optional<T> receive(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  /// The oldest item, waiting up to `timeout`; none on time-out or when closed and empty.
  template <class Rep, class Period>
  std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  /// Refuses further items and wakes waiting consumers; queued items can still be received.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto* w : waiters_) w->signal();
    }
    ready_.notify_all();
    room_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

  /// Signals `waiter` on every later item or close, until `detach`.
  void attach(ChannelWaiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  void detach(ChannelWaiter* waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
  }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    // Under the lock: cheap, and a producer that waits for room cannot miss it.
    room_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  /// Signalled when an item is taken out (there is room again) or the channel is closed.
  std::condition_variable_any room_;
  std::deque<T> items_;
  std::vector<ChannelWaiter*> waiters_;
  bool closed_ = false;
};

/// Waits on two channels at once: index 1 holds an item of `first`, index 2 one of
/// `second`, index 0 means `stop` was requested first. When both hold items, `first`
/// wins. Closed channels are simply never ready again.
template <class A, class B>
std::variant<std::monostate, A, B> receiveEither(Channel<A>& first, Channel<B>& second, std::stop_token stop) {
  ChannelWaiter waiter;
  struct Attached {
    Channel<A>& a;
    Channel<B>& b;
    ChannelWaiter* w;
    Attached(Channel<A>& a, Channel<B>& b, ChannelWaiter* w) : a(a), b(b), w(w) {
      a.attach(w);
      b.attach(w);
    }
    ~Attached() {
      a.detach(w);
      b.detach(w);
    }
  } attached(first, second, &waiter);
  // Attached before looking, so an item that arrives after a look still signals.
  for (;;) {
    if (auto item = first.tryReceive())
      return std::variant<std::monostate, A, B>(std::in_place_index<1>, std::move(*item));
    if (auto item = second.tryReceive())
      return std::variant<std::monostate, A, B>(std::in_place_index<2>, std::move(*item));
    if (stop.stop_requested()) return {};
    waiter.wait(stop);
  }
}

}  // namespace brivex
