// The restartable worker: runs never work side by side, a stopped run ends at its next
// wait, a run stopped before its turn never works, and only the current run is current.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/restartable_worker.hpp"
#include "support/wait_until.hpp"

namespace brivex {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

/// What runs did, in order, and a gate that holds a run inside its work (ignoring its
/// stop token while held) until the test opens it.
struct Trace {
  std::mutex mu;
  std::condition_variable_any changed;
  std::vector<std::string> lines;
  bool gateOpen = false;
  int working = 0;
  int mostWorking = 0;

  void note(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  bool waitForLines(std::size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return lines.size() >= n; });
  }
  bool waitForLine(const std::string& line) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return !lines.empty() && lines.back() == line; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return lines;
  }
  void open() {
    std::lock_guard lock(mu);
    gateOpen = true;
    changed.notify_all();
  }

  /// A job that notes its start, works until the gate opens and then until its stop,
  /// and notes its end.
  RestartableWorker::Job job(std::string name) {
    return [this, name](std::stop_token stop, RestartableWorker::Generation generation) {
      {
        std::unique_lock lock(mu);
        mostWorking = std::max(mostWorking, ++working);
      }
      note(name + " starts as " + std::to_string(generation));
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return gateOpen; });
      changed.wait(lock, stop, [] { return false; });
      --working;
      lines.push_back(name + " ends");
      changed.notify_all();
    };
  }
};

TEST(RestartableWorker, ANewRunWorksOnlyOnceTheOneBeforeItEnded) {
  Trace trace;
  RestartableWorker worker;
  EXPECT_EQ(worker.start(trace.job("a")), 1u);
  ASSERT_TRUE(trace.waitForLines(1));
  // "a" is held inside its work: "b" is started (which stops "a") but must wait.
  EXPECT_EQ(worker.start(trace.job("b")), 2u);
  EXPECT_FALSE(worker.isCurrent(1));
  EXPECT_TRUE(worker.isCurrent(2));
  EXPECT_THAT(trace.seen(), ElementsAre("a starts as 1"));
  trace.open();
  ASSERT_TRUE(trace.waitForLines(3));
  worker.stop();
  EXPECT_FALSE(worker.isCurrent(2));
  worker.join();
  EXPECT_THAT(trace.seen(), ElementsAre("a starts as 1", "a ends", "b starts as 2", "b ends"));
  EXPECT_EQ(trace.mostWorking, 1);
}

TEST(RestartableWorker, ARunStoppedBeforeItsTurnNeverWorks) {
  Trace trace;
  RestartableWorker worker;
  worker.start(trace.job("a"));
  ASSERT_TRUE(trace.waitForLines(1));
  worker.start(trace.job("b"));  // waits for "a"
  worker.stop();                 // "b" ends without working
  worker.start(trace.job("c"));  // waits for "a" too, not for "b"
  trace.open();
  ASSERT_TRUE(trace.waitForLines(3));
  worker.stop();
  worker.join();
  EXPECT_THAT(trace.seen(), ElementsAre("a starts as 1", "a ends", "c starts as 3", "c ends"));
}

TEST(RestartableWorker, ManyQuickRestartsNeverOverlapAndTheDestructorEndsTheLast) {
  Trace trace;
  trace.open();
  {
    RestartableWorker worker;
    for (int i = 0; i < 50; ++i) {
      worker.start(trace.job(std::to_string(i)));
      if (i % 3 == 0) worker.stop();
    }
    ASSERT_TRUE(trace.waitForLine("49 starts as 50"));
  }
  auto lines = trace.seen();
  EXPECT_EQ(trace.mostWorking, 1);
  EXPECT_EQ(trace.working, 0);
  ASSERT_FALSE(lines.empty());
  // The last run was never stopped by a later start: only the destructor ends it.
  EXPECT_EQ(lines.back(), "49 ends");
  // Starts and ends alternate: never a start while another run works.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].ends_with(" ends"), i % 2 == 1) << lines[i];
  }
}

TEST(RestartableWorker, RunsThatMayOverlapStartAtOnceAndOnlyTheCurrentIsCurrent) {
  Trace trace;
  RestartableWorker worker(RestartableWorker::Succession::atOnce);
  worker.start(trace.job("a"));
  ASSERT_TRUE(trace.waitForLines(1));
  // "a" ignores its stop while the gate is shut: "b" does not wait for it.
  worker.start(trace.job("b"));
  ASSERT_TRUE(trace.waitForLines(2));
  EXPECT_THAT(trace.seen(), ElementsAre("a starts as 1", "b starts as 2"));
  EXPECT_FALSE(worker.isCurrent(1));
  EXPECT_TRUE(worker.isCurrent(2));
  trace.open();
  worker.stop();
  worker.join();
  EXPECT_EQ(trace.mostWorking, 2);
  EXPECT_EQ(trace.working, 0);
}

}  // namespace
}  // namespace brivex
