#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "order/processor.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_sleeper.hpp"
#include "support/fake_spooler.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_ticks.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/printer_listener.hpp"
#include "support/wait_until.hpp"

namespace brivex::order {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::makeOrderJson;
using test::PrinterListener;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

std::chrono::milliseconds ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

/// Local printers "Bar" and "Office" on `spooler`.
printer::ServiceOptions twoLocalPrinters(test::FakeSpooler& spooler) {
  printer::ServiceOptions o;
  spooler.list({test::FakeSpooler::localPrinter("Bar"), test::FakeSpooler::localPrinter("Office")});
  o.Spooler = spooler.spooler();
  o.ConnectTimeout = 2s;
  o.WriteTimeout = 2s;
  return o;
}

class Pipeline : public testing::Test {
 protected:
  Pipeline() {
    sse::ClientOptions clientOptions;
    clientOptions.sleep = [](std::chrono::nanoseconds, std::stop_token stop) {
      // Reconnect at once but never spin: a short real pause that a stop ends.
      return sleepFor(10ms, stop);
    };
    client = sse::NewClient(platform.baseURL(), clientOptions);
    options.newTicker = ticks.factory();
    options.clock = &clock;
    options.router.sleep = retryWaits.sleeper();
  }

  void storeCredentials() { ASSERT_TRUE(config.service->SaveApiConfig(platform.apiKey(), platform.businessId())); }

  Processor& processor() {
    if (!processor_) processor_ = NewProcessor(*client, printers, *config.service, options);
    return *processor_;
  }

  /// Events up to and including the first of type `type`; fails the test when none comes.
  std::vector<ProcessorEvent> eventsUntil(const std::string& type, std::chrono::milliseconds timeout = 10s) {
    std::vector<ProcessorEvent> seen;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (auto e = processor().Events().receiveFor(20ms)) {
        seen.push_back(*e);
        if (e->Type == type) return seen;
      }
    }
    ADD_FAILURE() << "no " << type << " event";
    return seen;
  }

  /// Starts with stored credentials and waits for the stream.
  void startConnected() {
    storeCredentials();
    std::size_t before = platform.streamsAccepted();
    processor().Start();
    ASSERT_TRUE(platform.waitForStreams(before + 1, 10s));
    for (;;) {
      auto seen = eventsUntil("sse:status");
      ASSERT_FALSE(seen.empty());
      if (seen.back().Message == "connected") return;
    }
  }

  /// Waits until intake and queueing have decided on one more order than `before`.
  std::size_t decisions() const {
    return log.matching(" queued for processing").size() + log.matching("skipping duplicate").size();
  }
  void waitForDecision(std::size_t before) {
    ASSERT_TRUE(test::waitUntil([&] { return decisions() > before; }, 5s));
  }

  bool waitQueueLength(std::size_t n) {
    return test::waitUntil([&] { return processor().GetQueue().size() == n; });
  }

  test::CapturedLog log;
  FakePlatform platform;
  test::ConfigStore config;
  /// Told by a test what a print to "Bar" or "Office" does before the processor prints.
  test::FakeSpooler spooler;
  printer::Service printers{twoLocalPrinters(spooler)};
  std::unique_ptr<sse::Client> client;
  test::ManualTicks ticks;
  /// Moved by hand; its waits (the pacer's, when a test uses it) move it themselves.
  test::ManualClock clock{true};
  test::FakeSleeper retryWaits;
  ProcessorOptions options;
  std::unique_ptr<Processor> processor_;
};

TEST(ProcessorEventJson, FieldsLeftOutWhenEmpty) {
  const std::pair<ProcessorEvent, const char*> cases[] = {
      {{"order:received", "o1", false, "", {}}, R"({"type":"order:received","orderId":"o1"})"},
      {{"sse:status", "", false, "connected", {}}, R"({"type":"sse:status","orderId":"","message":"connected"})"},
      {{"order:processed", "o1", true, "Printed to 2 printers", {"a", "a"}},
       R"({"type":"order:processed","orderId":"o1","success":true,"message":"Printed to 2 printers","printers":["a","a"]})"},
      {{"order:failed", "o<1>", false, "All prints failed", {"b"}},
       R"({"type":"order:failed","orderId":"o\u003c1\u003e","message":"All prints failed","printers":["b"]})"},
  };
  for (const auto& [event, want] : cases) EXPECT_EQ(json::marshal(event), want);
}

TEST(StartPacer, StartsAtOnceWhenIdleAndNeverTwiceWithinTheInterval) {
  test::ManualClock clock(true);
  auto pace = startPacer(500ms, clock);
  std::stop_source stop;
  auto startAt = [&] {
    EXPECT_TRUE(pace(stop.get_token()));
    return ms(clock.elapsed());
  };
  auto slept = [&] {
    std::vector<std::chrono::milliseconds> out;
    for (auto d : clock.sleeps()) out.push_back(ms(d));
    return out;
  };

  // (time the order waits from, gap since the previous start) -> when it starts.
  EXPECT_EQ(startAt(), 0ms);  // the first order: at once
  clock.advance(100ms);       // queued 100 ms after that start
  EXPECT_EQ(startAt(), 500ms);
  clock.advance(1700ms);  // a long print: the next order goes at once
  EXPECT_EQ(startAt(), 2200ms);
  clock.advance(500ms);  // exactly the interval later: at once
  EXPECT_EQ(startAt(), 2700ms);
  EXPECT_EQ(slept(), (std::vector<std::chrono::milliseconds>{400ms}));

  // A burst: ten starts back to back, each 500 ms after the one before.
  clock.clearSleeps();
  std::vector<std::chrono::milliseconds> starts;
  for (int i = 0; i < 10; ++i) starts.push_back(startAt());
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 500ms) << i;
  EXPECT_EQ(slept(), std::vector<std::chrono::milliseconds>(10, 500ms));

  stop.request_stop();
  EXPECT_FALSE(pace(stop.get_token()));
}

TEST(StartPacer, StopEndsTheWait) {
  test::ManualClock clock;  // never moves: only the stop can end the wait
  auto pace = startPacer(std::chrono::hours(1), clock);
  std::stop_source stop;
  ASSERT_TRUE(pace(stop.get_token()));  // the first start is free
  auto waiting = std::async(std::launch::async, [&] { return pace(stop.get_token()); });
  ASSERT_TRUE(clock.waitForSleepers(1));
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST_F(Pipeline, StartNeedsStoredCredentials) {
  processor().Start();
  EXPECT_THAT(log.lines(), ElementsAre("No API config found, cannot start order processing"));
  auto status = processor().GetStatus();
  EXPECT_EQ(json::marshal(status),
            R"({"connectionStatus":"disconnected","isConnected":false,"isProcessing":false,"queueLength":0})");
  EXPECT_EQ(platform.streamRequests(), 0u);

  // Credentials stored later: the next Start connects.
  log.clear();
  PrinterListener kitchen;
  config.addPrinter(kitchen.printerID(), {"staff"});
  config.addPrinter("Bar", {"receipt"}, 80, "", /*active=*/false);
  startConnected();
  ASSERT_TRUE(log.waitFor("Background scan found 2 local printers", 5s));
  EXPECT_THAT(log.lines(), Contains("Initializing 1 active printers from saved config"));
  EXPECT_THAT(log.lines(), Contains("InitFromConfig: Added printer " + kitchen.printerID() + " (network) to cache"));
  EXPECT_THAT(log.lines(), Contains("Order processor started"));
  EXPECT_EQ(json::marshal(processor().GetStatus()),
            R"({"connectionStatus":"connected","isConnected":true,"isProcessing":true,"queueLength":0})");
  auto req = platform.requestsTo("/v1/orders/printer").at(0);
  EXPECT_EQ(net::findHeader(req.headers, "X-Api-Key"), platform.apiKey());

  // A second Start does nothing and says nothing.
  log.clear();
  processor().Start();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(platform.streamRequests(), 1u);
}

TEST_F(Pipeline, AnEmptyCredentialsFileStillCounts) {
  ASSERT_TRUE(config.service->SaveApiConfig("", ""));
  processor().Start();
  EXPECT_THAT(log.lines(), Contains("Order processor started"));
  EXPECT_TRUE(processor().GetStatus()["isProcessing"].as_bool());
  ASSERT_TRUE(platform.waitForStreamRequests(1, 5s));  // refused by the platform, retried
}

TEST_F(Pipeline, OrderFromTheStreamPrintsOnEveryPurpose) {
  PrinterListener front, kitchen, kiosk;
  config.addPrinter(front.printerID(), {"receipt"}, 58);
  config.addPrinter(kitchen.printerID(), {"staff"});
  config.addPrinter(kiosk.printerID(), {"kiosk"}, 80, "K1");
  // The production pacer on the real clock: an order on an idle processor prints at once.
  options.newTicker = [] { return startPacer(500ms); };
  startConnected();

  const std::string json = makeOrderJson("k1", 40, "PENDING", "KIOSK", "K1");
  platform.sendOrderEvent("NEW_ORDER", json);
  auto seen = eventsUntil("order:processed");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], (ProcessorEvent{"order:received", "k1", false, "", {}}));
  EXPECT_EQ(seen.back(), (ProcessorEvent{"order:processed",
                                         "k1",
                                         true,
                                         "Printed to 3 printers",
                                         {front.printerID(), kitchen.printerID(), kiosk.printerID()}}));

  Order o = test::orderFrom(json);
  ASSERT_TRUE(front.waitForJobs(1, 5s));
  ASSERT_TRUE(kitchen.waitForJobs(1, 5s));
  ASSERT_TRUE(kiosk.waitForJobs(1, 5s));
  EXPECT_THAT(front.jobs(), ElementsAre(escpos::FromDataArray(formatReceiptPrint(o, 58))));
  EXPECT_THAT(kitchen.jobs(), ElementsAre(escpos::FromDataArray(formatStaffPrint(o))));
  EXPECT_THAT(kiosk.jobs(), ElementsAre(escpos::FromDataArray(formatReceiptPrint(o, 80))));
  EXPECT_THAT(log.lines(), Contains("Order 40 queued for processing"));
}

TEST_F(Pipeline, DuplicatesWithinFiveMinutesPrintOnce) {
  PrinterListener printer;
  config.addPrinter(printer.printerID(), {"staff"});
  startConnected();

  auto send = [&](const std::string& wrapperType, const std::string& json) {
    std::size_t before = decisions();
    platform.sendOrderEvent(wrapperType, json);
    waitForDecision(before);
  };
  const std::string inProgress = makeOrderJson("o1", 12, "INPROGRESS");
  send("ORDER_STATUS", inProgress);
  clock.advance(10s);
  send("ORDER_STATUS", inProgress);
  EXPECT_THAT(log.lines(), Contains("Order 12 (ID: o1) already queued/processed within last 5m0s, skipping duplicate"));
  EXPECT_EQ(processor().GetQueue().size(), 1u);

  // A kiosk order announced again as in progress is the same order.
  send("NEW_ORDER", makeOrderJson("k1", 40, "PENDING", "KIOSK", "K1"));
  send("ORDER_STATUS", makeOrderJson("k1", 40, "INPROGRESS", "KIOSK", "K1"));
  EXPECT_EQ(processor().GetQueue().size(), 2u);

  // Cleared from the queue, still remembered.
  processor().ClearQueue();
  send("ORDER_STATUS", inProgress);
  EXPECT_THAT(processor().GetQueue(), IsEmpty());

  // Exactly five minutes after it was first queued it is no duplicate any more.
  clock.advance(5min - 10s);
  send("ORDER_STATUS", inProgress);
  ASSERT_EQ(processor().GetQueue().size(), 1u);
  EXPECT_EQ(processor().GetQueue()[0].ID, "o1");

  // Orders without id share one entry.
  send("ORDER_STATUS", makeOrderJson("", 90, "INPROGRESS"));
  send("ORDER_STATUS", makeOrderJson("", 91, "INPROGRESS"));
  EXPECT_THAT(log.lines(), Contains("Order 91 (ID: ) already queued/processed within last 5m0s, skipping duplicate"));
  EXPECT_EQ(processor().GetQueue().size(), 2u);

  // Printed once each: a marker order queued last is printed third, after everything
  // queued before it.
  ticks.fire(5);
  EXPECT_FALSE(eventsUntil("order:processed").empty());
  EXPECT_FALSE(eventsUntil("order:processed").empty());
  send("ORDER_STATUS", makeOrderJson("marker", 99, "INPROGRESS"));
  ticks.fire();
  EXPECT_EQ(eventsUntil("order:processed").back().OrderID, "marker");
  ASSERT_TRUE(printer.waitForJobs(3, 5s));
  EXPECT_EQ(printer.jobs().size(), 3u);
}

TEST_F(Pipeline, QueueListsOldestFirstAndOneOrderPerTick) {
  PrinterListener printer;
  config.addPrinter(printer.printerID(), {"staff"});
  startConnected();
  EXPECT_EQ(json::marshal(processor().GetQueue()), "[]");

  std::string body = "[" + makeOrderJson("a", 1, "INPROGRESS") + "," + makeOrderJson("b", 2, "INPROGRESS") + "," +
                     makeOrderJson("c", 3, "INPROGRESS") + "]";
  platform.sendOrderEvent("ORDER_STATUS", body);
  ASSERT_TRUE(waitQueueLength(3));
  auto queue = processor().GetQueue();
  EXPECT_EQ(queue[0].ID, "a");
  EXPECT_EQ(queue[2].ID, "c");
  EXPECT_EQ(processor().GetStatus()["queueLength"].as_int64(), 3);

  ticks.fire();
  auto processed = eventsUntil("order:processed");
  EXPECT_EQ(processed.back().OrderID, "a");
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  ASSERT_TRUE(waitQueueLength(2));
  EXPECT_EQ(processor().GetQueue()[0].ID, "b");

  processor().ClearQueue();
  EXPECT_EQ(json::marshal(processor().GetQueue()), "[]");
  ticks.fire(3);
  // A marker order queued now is the next one printed: nothing of the cleared queue is left.
  platform.sendOrderEvent("ORDER_STATUS", makeOrderJson("marker", 99, "INPROGRESS"));
  ticks.fire();
  auto next = eventsUntil("order:processed");
  EXPECT_EQ(next.back().OrderID, "marker");
  ASSERT_TRUE(printer.waitForJobs(2, 5s));
  EXPECT_EQ(printer.jobs().size(), 2u);
}

TEST_F(Pipeline, StopLetsThePrintFinishAndKeepsTheQueue) {
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  config.addPrinter(refusing.printerID(), {"staff"});
  test::FakeSleeper held;
  held.hold();
  options.router.sleep = held.sleeper();
  startConnected();

  std::string body = "[" + makeOrderJson("a", 1, "INPROGRESS") + "," + makeOrderJson("b", 2, "INPROGRESS") + "]";
  platform.sendOrderEvent("ORDER_STATUS", body);
  ASSERT_TRUE(waitQueueLength(2));
  ticks.fire();
  ASSERT_TRUE(held.waitForWaits(1));  // order a waits before its second attempt

  auto before = std::chrono::steady_clock::now();
  processor().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_THAT(log.lines(), Contains("Order processor stopped"));
  EXPECT_EQ(client->Status(), sse::ConnectionStatus::Disconnected);
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));

  held.release();  // the retries of order a go on and end
  auto outcome = eventsUntil("order:failed");
  EXPECT_EQ(outcome.back(), (ProcessorEvent{"order:failed", "a", false, "All prints failed", {refusing.printerID()}}));
  EXPECT_EQ(log.matching("Print attempt ").size(), 4u);
  ASSERT_EQ(processor().GetQueue().size(), 1u);
  EXPECT_EQ(processor().GetQueue()[0].ID, "b");
  EXPECT_FALSE(processor().GetStatus()["isProcessing"].as_bool());

  // After the next Start the order left in the queue is printed.
  log.clear();
  startConnected();
  ticks.fire();
  auto next = eventsUntil("order:failed");
  EXPECT_EQ(next.back().OrderID, "b");
}

TEST_F(Pipeline, StopWhileReadingAndRestartKeepOneReader) {
  PrinterListener printer;
  config.addPrinter(printer.printerID(), {"staff"});
  startConnected();

  auto before = std::chrono::steady_clock::now();
  processor().Stop();
  processor().Stop();  // nothing more
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(log.matching("Order processor stopped").size(), 1u);
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));

  for (int round = 0; round < 3; ++round) {
    processor().Stop();
    startConnected();
  }
  EXPECT_EQ(platform.openStreams(), 1u);
  platform.sendOrderEvent("ORDER_STATUS", makeOrderJson("o1", 12, "INPROGRESS"));
  auto received = eventsUntil("order:received");
  EXPECT_EQ(received.back().OrderID, "o1");
  // A second order is the next one received: no second reader handed o1 over again.
  platform.sendOrderEvent("ORDER_STATUS", makeOrderJson("o2", 13, "INPROGRESS"));
  received = eventsUntil("order:received");
  EXPECT_EQ(received.back().OrderID, "o2");
  EXPECT_EQ(log.matching("Received SSE event: order").size(), 2u);
  EXPECT_EQ(processor().GetQueue().size(), 2u);
}

TEST_F(Pipeline, ProcessorEventsNeverBlockWhenNobodyReads) {
  startConnected();
  std::string body = "[";
  for (int i = 0; i < 105; ++i) body += (i ? "," : "") + makeOrderJson("o" + std::to_string(i), i, "INPROGRESS");
  body += "]";
  platform.sendOrderEvent("ORDER_STATUS", body);
  ASSERT_TRUE(log.waitFor("Order 104 queued for processing", 10s));
  // Two status events were read already by startConnected; 100 received events fit.
  EXPECT_EQ(processor().Events().size(), 100u);
  EXPECT_EQ(log.matching("Event channel full, dropping event: order:received").size(), 5u);
  EXPECT_EQ(processor().GetQueue().size(), 105u);  // the orders themselves are all queued
}

TEST_F(Pipeline, StreamStatusBecomesProcessorEvents) {
  platform.failNextStreams(1, 401, "Unauthorized");
  storeCredentials();
  processor().Start();
  std::vector<std::string> statuses;
  for (int i = 0; i < 4; ++i) {
    auto e = eventsUntil("sse:status").back();
    EXPECT_EQ(e.OrderID, "");
    EXPECT_FALSE(e.Success);
    EXPECT_TRUE(e.Printers.empty());
    statuses.push_back(e.Message);
  }
  EXPECT_THAT(statuses, ElementsAre("connecting", "error", "connecting", "connected"));
  EXPECT_THAT(
      log.lines(),
      Contains("SSE connection error: server returned status 401: Unauthorized. Reconnecting in 2s (attempt 1)"));
}

TEST_F(Pipeline, NeverTwoPrintsAtOnceAfterQuickStopStartCycles) {
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  config.addPrinter(refusing.printerID(), {"staff"});
  test::FakeSleeper held;
  held.hold();
  options.router.sleep = held.sleeper();
  startConnected();

  std::string body = "[" + makeOrderJson("a", 1, "INPROGRESS") + "," + makeOrderJson("b", 2, "INPROGRESS") + "]";
  platform.sendOrderEvent("ORDER_STATUS", body);
  ASSERT_TRUE(waitQueueLength(2));
  ticks.fire();
  ASSERT_TRUE(held.waitForWaits(1));  // order a waits before its second attempt

  // Stop/Start twice while a is still inside its retries: the run in between is stopped
  // while it waits for a, and the newest run must still wait for a.
  processor().Stop();
  startConnected();
  processor().Stop();
  startConnected();
  ticks.fire(3);
  // A full round through the stream and the event task of the newest run: time enough
  // for a wrongly started queue task to take order b meanwhile.
  platform.sendOrderEvent("ORDER_STATUS", makeOrderJson("c", 3, "INPROGRESS"));
  EXPECT_EQ(eventsUntil("order:received").back().OrderID, "c");

  held.release();
  std::vector<std::string> outcomes;
  for (int i = 0; i < 3; ++i) outcomes.push_back(eventsUntil("order:failed").back().OrderID);
  EXPECT_THAT(outcomes, ElementsAre("a", "b", "c"));
  EXPECT_EQ(held.mostAtOnce(), 1);
  // Order b started only after order a's last attempt.
  auto lines = log.lines();
  auto lineOf = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }) -
           lines.begin();
  };
  const auto lastAttemptOfA = lineOf("Print attempt 4 failed");  // a is the first to get there
  const auto startOfB = lineOf("Processing order 2");
  ASSERT_LT(startOfB, static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_LT(lastAttemptOfA, startOfB);
}

TEST_F(Pipeline, BurstStartsHalfASecondApartAndAnIdleOrderAtOnce) {
  config.addPrinter("Bar", {"staff"});
  // The production pacer on the test's clock: a wait moves the clock instead of sleeping.
  options.newTicker = [this] { return startPacer(500ms, clock); };
  std::mutex mu;
  std::vector<std::chrono::milliseconds> starts;
  int printing = 0, mostPrinting = 0;
  spooler.onPrint([&](const printer::Printer&, std::string_view) -> Result<void> {
    std::lock_guard lock(mu);
    mostPrinting = std::max(mostPrinting, ++printing);
    starts.push_back(ms(clock.elapsed()));
    --printing;
    return {};
  });
  startConnected();

  std::string body = "[";
  for (int i = 0; i < 10; ++i) body += (i ? "," : "") + makeOrderJson("o" + std::to_string(i), i, "INPROGRESS");
  body += "]";
  platform.sendOrderEvent("ORDER_STATUS", body);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(eventsUntil("order:processed").back().OrderID, "o" + std::to_string(i));

  std::lock_guard lock(mu);
  ASSERT_EQ(starts.size(), 10u);
  EXPECT_EQ(starts[0], 0ms);  // the first order of the burst did not wait
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 500ms) << i;
  EXPECT_EQ(mostPrinting, 1);
  EXPECT_EQ(clock.sleeps().size(), 9u);
}

TEST_F(Pipeline, AnOrderOnAnIdleProcessorStartsWithoutWaiting) {
  config.addPrinter("Bar", {"staff"});
  options.newTicker = [this] { return startPacer(500ms, clock); };
  std::atomic<int> printed{0};
  spooler.onPrint([&](const printer::Printer&, std::string_view) -> Result<void> {
    ++printed;
    return {};
  });
  startConnected();

  platform.sendOrderEvent("ORDER_STATUS", makeOrderJson("o1", 1, "INPROGRESS"));
  EXPECT_EQ(eventsUntil("order:processed").back().OrderID, "o1");
  clock.advance(500ms);  // idle for the whole interval
  platform.sendOrderEvent("ORDER_STATUS", makeOrderJson("o2", 2, "INPROGRESS"));
  EXPECT_EQ(eventsUntil("order:processed").back().OrderID, "o2");
  EXPECT_THAT(clock.sleeps(), IsEmpty());  // neither order waited for a tick
  EXPECT_EQ(printed.load(), 2);
}

TEST_F(Pipeline, StartAfterShutdownDoesNothing) {
  startConnected();
  processor().Shutdown();
  EXPECT_THAT(log.lines(), Contains("Order processor stopped"));
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));
  log.clear();
  std::size_t requests = platform.streamRequests();

  processor().Start();  // e.g. a connect request handled during the shutdown grace
  EXPECT_THAT(log.matching("Order processor"), IsEmpty());
  EXPECT_THAT(log.matching("No API config"), IsEmpty());
  EXPECT_FALSE(processor().GetStatus()["isProcessing"].as_bool());
  EXPECT_EQ(platform.streamRequests(), requests);
}

}  // namespace
}  // namespace brivex::order
