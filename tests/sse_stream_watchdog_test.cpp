// The stream watchdog on a clock the test moves: it fires only when its latest deadline
// passes, and an earlier deadline wakes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sse/stream_watchdog.hpp"
#include "support/manual_clock.hpp"
#include "support/wait_until.hpp"

namespace brivex::sse {
namespace {

using namespace std::chrono_literals;

TEST(StreamWatchdog, APushedBackDeadlineIsNotThePassedOne) {
  test::ManualClock clock;
  std::stop_source target;
  StreamWatchdog watchdog(target, clock);
  watchdog.expireAfter(1s);
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(600ms);
  watchdog.expireAfter(1s);  // now due at 1.6 s
  clock.advance(600ms);      // 1.2 s: past the first deadline only
  // The watcher wakes at the first deadline, finds the later one and sleeps again.
  ASSERT_TRUE(test::waitUntil([&] { return clock.sleeps().size() == 2; }));
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_FALSE(watchdog.fired());
  EXPECT_FALSE(target.stop_requested());
  EXPECT_EQ(clock.sleeps()[1], 400ms);

  clock.advance(400ms);
  EXPECT_TRUE(test::waitUntil([&] { return target.stop_requested(); }));
  EXPECT_TRUE(watchdog.fired());
}

TEST(StreamWatchdog, AnEarlierDeadlineWakesTheWatcher) {
  test::ManualClock clock;
  std::stop_source target;
  StreamWatchdog watchdog(target, clock);
  watchdog.expireAfter(std::chrono::hours(1));
  ASSERT_TRUE(clock.waitForSleepers(1));
  watchdog.expireAfter(100ms);
  ASSERT_TRUE(test::waitUntil([&] { return clock.sleeps().size() == 2; }));
  EXPECT_EQ(clock.sleeps()[1], 100ms);
  clock.advance(100ms);
  EXPECT_TRUE(test::waitUntil([&] { return target.stop_requested(); }));
  EXPECT_TRUE(watchdog.fired());
}

}  // namespace
}  // namespace brivex::sse
