#include "common/restartable_worker.hpp"

#include <algorithm>

namespace brivex {

RestartableWorker::~RestartableWorker() {
  stop();
  join();
}

RestartableWorker::Generation RestartableWorker::start(Job job) {
  std::lock_guard lock(mu_);
  reapUnsafe();
  if (current_) current_->stop.request_stop();
  auto run = std::make_shared<Run>();
  run->generation = ++lastGeneration_;
  current_ = run;
  runs_.push_back(run);
  // The thread takes the lock before anything else, so it sees the run complete.
  run->thread = std::thread([this, run, job = std::move(job)] { runOne(run, job); });
  return run->generation;
}

void RestartableWorker::runOne(const std::shared_ptr<Run>& run, const Job& job) {
  const std::stop_token stop = run->stop.get_token();
  bool mayWork;
  {
    std::unique_lock lock(mu_);
    // Earlier runs were asked to stop when this one started; their work ends at its
    // next wait. This run's own stop ends the wait too.
    mayWork = changed_.wait(lock, stop, [&] {
      return succession_ == Succession::atOnce || std::all_of(runs_.begin(), runs_.end(), [&](const auto& other) {
               return other->generation >= run->generation || other->ended;
             });
    });
  }
  if (mayWork && !stop.stop_requested()) job(stop, run->generation);
  {
    std::lock_guard lock(mu_);
    run->ended = true;
  }
  changed_.notify_all();
}

void RestartableWorker::stop() {
  std::lock_guard lock(mu_);
  if (!current_) return;
  current_->stop.request_stop();
  current_.reset();
}

void RestartableWorker::join() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return std::all_of(runs_.begin(), runs_.end(), [](const auto& r) { return r->ended; }); });
  reapUnsafe();
}

void RestartableWorker::reapUnsafe() {
  std::erase_if(runs_, [](const std::shared_ptr<Run>& run) {
    if (!run->ended) return false;
    // Ended is the run's last act under the lock: the thread is about to return.
    if (run->thread.joinable()) run->thread.join();
    return true;
  });
}

bool RestartableWorker::isCurrent(Generation generation) const {
  std::lock_guard lock(mu_);
  return current_ && current_->generation == generation;
}

}  // namespace brivex
