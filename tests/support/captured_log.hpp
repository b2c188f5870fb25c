#pragma once
// Captures the process-wide log for one test: every line's message (the time stamp
// removed), with waiting for a line to appear. Restores standard error when destroyed.
//
//   brivex::test::CapturedLog log;
//   ...
//   EXPECT_TRUE(log.waitFor("SSE connected to ", 5s));
//   EXPECT_THAT(log.lines(), testing::Contains("Order processor started"));

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.hpp"

namespace brivex::test {

class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()) { Logger::setSink(sink_); }
  ~CapturedLog() { Logger::setSink(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  /// The messages so far, in order, without time stamp and line feed.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }

  /// The messages that contain `part`.
  std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  /// Waits until `count` messages contain `part`; true when they did within `timeout`.
  bool waitFor(std::string_view part, std::chrono::milliseconds timeout, std::size_t count = 1) const {
    std::unique_lock lock(sink_->mu);
    return sink_->changed.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count_if(sink_->lines.begin(), sink_->lines.end(), [&](const auto& l) {
               return l.find(part) != std::string::npos;
             })) >= count;
    });
  }

  void clear() {
    std::lock_guard lock(sink_->mu);
    sink_->lines.clear();
  }

 private:
  struct Sink final : LogSink {
    void write(std::string_view line) override {
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      std::string_view message = line.size() >= 20 ? line.substr(20) : line;
      if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
      {
        std::lock_guard lock(mu);
        lines.emplace_back(message);
      }
      changed.notify_all();
    }
    mutable std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace brivex::test
