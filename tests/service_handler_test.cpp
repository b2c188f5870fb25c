// The service handler shared by the service backends: the start sequence, the optional
// start-up wait, and the requests of the service manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/agent_service.hpp"
#include "support/captured_log.hpp"

namespace brivex::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The text is picked by the numeric value of the state, so the array must keep the order of the
// enumerators, and a new state needs its entry here. An accepted stop is appended, so running with
// acceptsStop set reads "running+stop".
std::string name(const Status& s) {
  const char* states[] = {"stopped", "start-pending", "stop-pending", "running"};
  return std::string(states[static_cast<int>(s.state)]) + (s.acceptsStop ? "+stop" : "");
}

// Everything the handler does, in order: status reports, hook calls and the log lines
// written before each hook call.
struct Recorder {
  // Guards steps, which one test fills from a handler thread while the test thread reads it.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> steps;
  test::CapturedLog log;

  // The inner block releases the lock before the notification, so a woken waiter does not run
  // straight into a mutex that is still held.
  void add(std::string step) {
    {
      std::lock_guard lock(mu);
      steps.push_back(std::move(step));
    }
    changed.notify_all();
  }
  // Hands out a copy made under the lock, so a test can compare it while the handler is still
  // adding steps.
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return steps;
  }
  // The predicate is tested before the first wait, so a step recorded earlier counts as well.
  // False means that ten seconds passed without it.
  bool waitFor(const std::string& step) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return std::find(steps.begin(), steps.end(), step) != steps.end(); });
  }
  // The hooks, like the report callback below, keep a pointer to this recorder, so it has to
  // outlive the handler that calls them.
  ServiceHooks hooks() {
    ServiceHooks h;
    h.startServer = [this] { add("start server"); };
    h.startProcessor = [this] {
      // The log line announces the processor before it starts.
      add(log.matching("Order processor starting...").size() == 1 ? "start processor" : "start processor unannounced");
    };
    h.stop = [this] { add("stop"); };
    return h;
  }
  std::function<void(const Status&)> reports() {
    return [this](const Status& s) { add("report " + name(s)); };
  }
};

// The queue is closed before Execute runs, so the call comes back by itself and the test needs no
// second thread. A start-up wait of zero must neither call the sleep function nor log the wait.
TEST(ServiceHandler, StartsServerThenProcessorAndReportsRunningWithoutWaiting) {
  Recorder rec;
  Channel<ChangeRequest> requests(4);
  requests.close();
  bool slept = false;
  AgentService handler(rec.hooks(), {.startupWait = 0s, .sleep = [&](std::chrono::seconds) { slept = true; }});
  ExitCode exit = handler.Execute(requests, rec.reports());

  EXPECT_FALSE(exit.serviceSpecific);
  EXPECT_EQ(exit.code, 0u);
  EXPECT_FALSE(slept);
  EXPECT_TRUE(rec.log.matching("Waiting for system initialization").empty());
  // A closed request queue ends the handler without stopping anything.
  EXPECT_THAT(rec.all(), ElementsAre("report start-pending", "start server", "start processor", "report running+stop"));
}

TEST(ServiceHandler, TheStartupWaitComesBeforeAnythingStartsAndWhileStartPending) {
  Recorder rec;
  Channel<ChangeRequest> requests(4);
  requests.close();
  std::vector<std::chrono::seconds> waits;
  AgentServiceOptions options;
  options.startupWait = 30s;
  // The replacement returns at once and records "wait" among the other steps. That puts it in the
  // same sequence as the reports and hooks, so one comparison proves its place between
  // start-pending and the server start.
  options.sleep = [&](std::chrono::seconds d) {
    waits.push_back(d);
    rec.add("wait");
  };
  AgentService(rec.hooks(), options).Execute(requests, rec.reports());

  EXPECT_THAT(waits, ElementsAre(30s));
  EXPECT_THAT(rec.log.lines(), ::testing::Contains("Waiting for system initialization (30 seconds)..."));
  EXPECT_THAT(rec.all(),
              ElementsAre("report start-pending", "wait", "start server", "start processor", "report running+stop"));
}

TEST(ServiceHandler, RequestsOfTheServiceManager) {
  const Status seen{State::Running, true};
  // Differs from what the handler last reported. An answer built from the handler's own state
  // would read "running+stop" instead of "report start-pending".
  const Status stale{State::StartPending, false};
  struct Case {
    const char* what;
    std::vector<ChangeRequest> requests;
    bool close;
    std::vector<std::string> after;  // steps after "report running+stop"
    // Requests still queued when Execute has returned: two stops leave 1, because the handler
    // takes nothing more after the first.
    std::size_t leftQueued;
  };
  const std::vector<Case> cases = {
      {"stop", {{Control::Stop, seen}}, false, {"report stop-pending", "stop"}, 0},
      {"shutdown", {{Control::Shutdown, seen}}, false, {"report stop-pending", "stop"}, 0},
      {"interrogate answers the status the request carries, unchanged",
       {{Control::Interrogate, seen}, {Control::Interrogate, stale}, {Control::Stop, seen}},
       false,
       {"report running+stop", "report start-pending", "report stop-pending", "stop"},
       0},
      {"other requests are ignored",
       {{Control::Other, seen}, {Control::Other, seen}, {Control::Shutdown, seen}},
       false,
       {"report stop-pending", "stop"},
       0},
      {"the first stop ends the handler",
       {{Control::Stop, seen}, {Control::Stop, seen}},
       false,
       {"report stop-pending", "stop"},
       1},
      {"a closed queue is drained, then the handler returns without stopping",
       {{Control::Interrogate, seen}},
       true,
       {"report running+stop"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    Channel<ChangeRequest> requests(8);
    // All requests are queued before the handler starts, so Execute can run on the test's thread.
    // The capacity of 8 is above the longest list, so trySend has room for each.
    for (const auto& r : c.requests) ASSERT_TRUE(requests.trySend(r));
    if (c.close) requests.close();
    ExitCode exit = AgentService(rec.hooks()).Execute(requests, rec.reports());
    EXPECT_EQ(exit.code, 0u);
    EXPECT_FALSE(exit.serviceSpecific);
    std::vector<std::string> expected = {"report start-pending", "start server", "start processor",
                                         "report running+stop"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(rec.all(), expected);
    EXPECT_EQ(requests.size(), c.leftQueued);
  }
}

TEST(ServiceHandler, WaitsForTheStopRequestFromAnotherTask) {
  Recorder rec;
  Channel<ChangeRequest> requests(4);
  // Here the queue is open and empty, so Execute has to block and needs its own thread. The
  // temporary handler lives there until Execute returns, and the join below makes the final list
  // of steps complete.
  std::thread handler([&] { AgentService(rec.hooks()).Execute(requests, rec.reports()); });
  ASSERT_TRUE(rec.waitFor("report running+stop"));
  // Running and waiting: nothing is stopped until asked.
  EXPECT_THAT(rec.all(), ::testing::Not(::testing::Contains("stop")));
  ASSERT_TRUE(requests.trySend({Control::Stop, Status{State::Running, true}}));
  handler.join();
  EXPECT_THAT(rec.all(), ElementsAre("report start-pending", "start server", "start processor", "report running+stop",
                                     "report stop-pending", "stop"));
}

}  // namespace
}  // namespace brivex::service
