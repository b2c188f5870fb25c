/*
 * Runs a task that sleeps until the deadline and, once that has passed, requests stop on the
 * target and ends for good. `expireAfter` and the watcher share `deadline_` and `wake_` under
 * `mu_`. The lock is released during the sleep, so a read can move the deadline meanwhile.
 */
#include "sse/stream_watchdog.hpp"

namespace brivex::sse {

StreamWatchdog::StreamWatchdog(std::stop_source target, const Clock& clock)
    : target_(std::move(target)), clock_(clock) {
  watcher_.start([this](std::stop_token stop, RestartableWorker::Generation) { watch(stop); });
}

StreamWatchdog::~StreamWatchdog() {
  watcher_.stop();
  watcher_.join();
}

void StreamWatchdog::expireAfter(std::chrono::nanoseconds limit) {
  auto now = clock_.now();
  // Compared by subtraction, since adding a huge limit to now would overflow; such a limit means
  // no deadline.
  auto deadline = limit >= std::chrono::steady_clock::time_point::max() - now
                      ? std::chrono::steady_clock::time_point::max()
                      : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  {
    std::lock_guard lock(mu_);
    // A later deadline needs no wake-up: the watcher looks again when the old one passes.
    if (deadline < deadline_) wake_.request_stop();
    deadline_ = deadline;
  }
  cv_.notify_all();
}

void StreamWatchdog::watch(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (deadline_ == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(lock, stop, [&] { return deadline_ != std::chrono::steady_clock::time_point::max(); });
      continue;
    }
    const auto now = clock_.now();
    if (now >= deadline_) {
      // Set before the stop request, so that whoever sees the stop also finds `fired()` true.
      fired_.store(true);
      target_.request_stop();
      return;
    }
    const auto wait = deadline_ - now;
    std::stop_source wake;
    // Copies of a stop source share one state, so `expireAfter` ends this very sleep through
    // `wake_`.
    wake_ = wake;
    lock.unlock();
    {
      std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
      clock_.sleepFor(wait, wake.get_token());
    }
    lock.lock();
  }
}

}  // namespace brivex::sse
