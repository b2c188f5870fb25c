/*
 * Checks that calls made for a key already running share that call's result, and that a call for
 * another key waits and then runs its own work. Latches hold the first call inside its work while
 * further calls start on other threads. waitForWaiting then polls the count of waiting callers, so
 * the first call is released only once they have joined.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "common/single_flight.hpp"

namespace brivex {
namespace {

using namespace std::chrono_literals;

/// Waits until `n` callers wait inside `flight`; false after a generous limit.
bool waitForWaiting(const SingleFlight<std::string>& flight, std::size_t n) {
  // 5000 sleeps of 1 ms give at least five seconds before it gives up.
  for (int i = 0; i < 5000; ++i) {
    if (flight.waiting() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(SingleFlight, CallersForTheRunningKeyShareItsResult) {
  SingleFlight<std::string> flight;
  std::latch started(1), release(1);
  std::atomic<int> runs{0};
  auto slow = [&] {
    ++runs;
    started.count_down();
    release.wait();
    return std::string("scan result");
  };
  auto first = std::async(std::launch::async, [&] { return flight.run("127.0.0", slow); });
  started.wait();
  std::vector<std::future<std::string>> joined;
  for (int i = 0; i < 5; ++i) {
    joined.push_back(std::async(std::launch::async, [&] {
      return flight.run("127.0.0", [&] {
        ++runs;
        return std::string("a second scan");
      });
    }));
  }
  // Released too early, the slow call could end before a joiner arrives; that joiner would run its
  // own work and runs would pass 1.
  ASSERT_TRUE(waitForWaiting(flight, 5));
  release.count_down();
  EXPECT_EQ(first.get(), "scan result");
  for (auto& f : joined) EXPECT_EQ(f.get(), "scan result");
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(flight.waiting(), 0u);

  // Once it has ended, the next call runs afresh.
  EXPECT_EQ(flight.run("127.0.0", [] { return std::string("later"); }), "later");
}

TEST(SingleFlight, AnotherKeyWaitsForTheRunningCallThenRunsItsOwn) {
  SingleFlight<std::string> flight;
  std::latch started(1), release(1);
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mu);
    order.push_back(what);
  };
  auto first = std::async(std::launch::async, [&] {
    return flight.run("10.0.0", [&] {
      note("10.0.0 begins");
      started.count_down();
      release.wait();
      note("10.0.0 ends");
      return std::string("ten");
    });
  });
  started.wait();
  auto other = std::async(std::launch::async, [&] {
    return flight.run("192.168.1", [&] {
      note("192.168.1 runs");
      return std::string("one-nine-two");
    });
  });
  ASSERT_TRUE(waitForWaiting(flight, 1));
  release.count_down();
  EXPECT_EQ(first.get(), "ten");
  EXPECT_EQ(other.get(), "one-nine-two");
  // Both get calls have returned, so no thread still writes to order and it can be read without
  // the mutex.
  EXPECT_THAT(order, testing::ElementsAre("10.0.0 begins", "10.0.0 ends", "192.168.1 runs"));
}

}  // namespace
}  // namespace brivex
