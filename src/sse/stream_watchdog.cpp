#include "sse/stream_watchdog.hpp"

namespace brivex::sse {

StreamWatchdog::StreamWatchdog(std::stop_source target) : target_(std::move(target)) {
  thread_ = std::thread([this] { watch(); });
}

StreamWatchdog::~StreamWatchdog() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void StreamWatchdog::expireAfter(std::chrono::nanoseconds limit) {
  auto now = std::chrono::steady_clock::now();
  auto deadline = limit >= std::chrono::steady_clock::time_point::max() - now
                      ? std::chrono::steady_clock::time_point::max()
                      : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  bool earlier;
  {
    std::lock_guard lock(mu_);
    earlier = deadline < deadline_;
    deadline_ = deadline;
  }
  // A later deadline needs no wake-up: the watcher looks again when the old one passes.
  if (earlier) cv_.notify_all();
}

void StreamWatchdog::watch() {
  std::unique_lock lock(mu_);
  while (!ending_) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      fired_.store(true);
      target_.request_stop();
      return;
    }
    if (deadline_ == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, deadline_);
    }
  }
}

}  // namespace brivex::sse
