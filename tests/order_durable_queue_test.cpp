// The processor with its journal on disk: what a restart brings back, de-duplication
// across a restart, clearing, and reprints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "order/processor.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_sleeper.hpp"
#include "support/fake_spooler.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_ticks.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/printer_listener.hpp"
#include "support/processor_events.hpp"
#include "support/wait_until.hpp"

namespace brivex::order {
namespace {

using namespace std::chrono_literals;
using test::makeOrderJson;
using test::PrinterListener;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

// Fixture for a processor that is torn down and rebuilt on a journal file while the log, fake
// platform, printers, ticks and clock live on. A restart is thus `processor_.reset()` followed by
// `start()`, and counts of log lines, streams and print jobs run on across it.
class DurableQueue : public testing::Test {
 protected:
  // Two printers with different purposes, so one order makes two prints: a staff ticket over the
  // kitchen listener and a receipt through the spooler. The callback reads `spoolerUp` at each
  // print, which lets a test take the bar printer down and bring it back mid-run.
  DurableQueue() {
    spooler.list({test::FakeSpooler::localPrinter("Bar")})
        .onPrint([this](const printer::Printer&, std::string_view) -> Result<void> {
          if (!spoolerUp) return fail("spooler offline");
          return {};
        });
    printerOptions.Spooler = spooler.spooler();
    EXPECT_TRUE(config.service->SaveApiConfig(platform.apiKey(), platform.businessId()));
    config.addPrinter(kitchen.printerID(), {"staff"});
    config.addPrinter("Bar", {"receipt"});
  }

  /// A processor on `journalPath`, started and connected, its printers known.
  Processor& start(
      const std::string& journalPath, Sleeper retryWait = [](auto, auto) { return true; }) {
    // The old processor has to go first: a plain assignment at the end would destroy it only after
    // the new one had been built on the same journal.
    processor_.reset();
    printers_.push_back(std::make_unique<printer::Service>(printerOptions));
    sse::ClientOptions clientOptions;
    clientOptions.sleep = [](std::chrono::nanoseconds, std::stop_token stop) { return sleepFor(10ms, stop); };
    clients_.push_back(sse::NewClient(platform.baseURL(), clientOptions));
    ProcessorOptions options;
    options.newTicker = ticks.factory();
    options.clock = &clock;
    // The default wait returns at once, so a retry costs no real time unless a test passes its own
    // sleeper.
    options.router.sleep = std::move(retryWait);
    options.journalPath = journalPath;
    processor_ = NewProcessor(*clients_.back(), *printers_.back(), *config.service, options);
    // Both counts are taken before `Start()` because the log and the platform remember earlier
    // starts. On a second start `streams` is 1, so the waits below ask for the second stream and
    // the second "SSE connected" line and cannot be satisfied by the first.
    const std::size_t streams = platform.streamsAccepted();
    const std::size_t scans = log.matching("Background scan found").size();
    processor_->Start();
    EXPECT_TRUE(platform.waitForStreams(streams + 1, 10s));
    EXPECT_TRUE(log.waitFor("Background scan found", 10s, scans + 1));
    EXPECT_TRUE(log.waitFor("SSE connected", 10s, streams + 1));
    return *processor_;
  }

  // Returns once the processor has logged its decision on the order, whether queued or skipped, so
  // callers can check the queue or the log right away. The count is read before sending, or a
  // quick decision would already be included and the wait would time out.
  void announce(const std::string& id, std::int64_t number) {
    const std::size_t before = decisions();
    platform.sendOrderEvent("ORDER_STATUS", makeOrderJson(id, number, "INPROGRESS"));
    ASSERT_TRUE(test::waitUntil([&] { return decisions() > before; }));
  }
  // Skipped duplicates count too; without them `announce` would hang on an order that is announced
  // twice.
  std::size_t decisions() const {
    return log.matching(" queued for processing").size() + log.matching("skipping duplicate").size();
  }

  /// Events up to and including the `count`-th of type `type`.
  std::vector<ProcessorEvent> eventsUntil(const std::string& type, int count = 1) {
    return test::eventsUntil(processor_->Events(), type, count);
  }

  /// The bar printer is down: order 12's kitchen ticket prints and its receipt waits in
  /// `held` for attempt 2.
  void printOrder12WithTheBarDown(test::FakeSleeper& held) {
    spoolerUp = false;
    // Holding starts before the processor does, so the very first retry wait is caught.
    held.hold();
    start(journalPath, held.sleeper());
    announce("o1", 12);
    ticks.fire();
    // A wait in `held` means the receipt's first attempt has failed. Together with the kitchen job
    // below, this fixes the state the tests start from: one print made, one outstanding.
    ASSERT_TRUE(held.waitForWaits(1));
    ASSERT_TRUE(kitchen.waitForJobs(1, 5s));
  }

  // Only prints the spooler accepted appear here; attempts refused while `spoolerUp` is false do
  // not.
  std::vector<std::string> spooled() const { return spooler.printed(); }
  std::vector<std::string> queueIds() const {
    std::vector<std::string> ids;
    for (const auto& o : processor_->GetQueue()) ids.push_back(o.ID);
    return ids;
  }

  test::CapturedLog log;
  test::FakePlatform platform;
  test::ConfigStore config;
  PrinterListener kitchen;
  test::FakeSpooler spooler;
  printer::ServiceOptions printerOptions;
  std::atomic<bool> spoolerUp{true};
  test::ManualTicks ticks;
  test::ManualClock clock;
  // Built from `config.dir`, so `config` must stay declared above it.
  std::string journalPath = config.dir.file(kJournalFileName);

 private:
  // Services of earlier starts are kept until the fixture ends; each processor is handed
  // references to its own pair.
  std::vector<std::unique_ptr<printer::Service>> printers_;
  std::vector<std::unique_ptr<sse::Client>> clients_;

 protected:
  // Declared last so that it is destroyed first, while the clients, printers, clock and ticks it
  // was given still exist.
  std::unique_ptr<Processor> processor_;
};

TEST_F(DurableQueue, ACrashLosesNothingAndTheRestartMakesOnlyTheMissingPrints) {
  // The bar printer is down: the kitchen ticket of order 12 prints, its receipt waits
  // for a retry while order 13 queues behind it.
  test::FakeSleeper held;
  ASSERT_NO_FATAL_FAILURE(printOrder12WithTheBarDown(held));
  announce("o2", 13);
  // What the disk holds now is what a kill at this moment leaves.
  const std::string crashed = config.dir.file("crashed.log");
  // The copy is taken while the processor is still running. Anything the orderly shutdown on the
  // next line writes goes to the original file and cannot help the restart from the copy.
  std::filesystem::copy_file(journalPath, crashed);
  processor_.reset();

  spoolerUp = true;
  // One minute is well inside the five-minute duplicate window, which the second announcement of
  // order 12 below depends on.
  clock.advance(60s);
  auto& p = start(crashed);
  EXPECT_EQ(queueIds(), (std::vector<std::string>{"o1", "o2"}));
  EXPECT_THAT(log.lines(), Contains("Order 12 queued again from the journal"));
  ticks.fire(2);
  auto events = eventsUntil("order:processed", 2);
  // Two receipts, for orders 12 and 13. The kitchen likewise ends at two jobs: one from before the
  // crash and one for order 13.
  EXPECT_THAT(spooled(), ElementsAre("Bar", "Bar"));
  ASSERT_TRUE(kitchen.waitForJobs(2, 5s));
  EXPECT_EQ(kitchen.jobs().size(), 2u) << "order 12's kitchen ticket printed once, order 13's once";
  std::vector<ProcessorEvent> outcomes;
  for (auto& e : events) {
    if (e.Type == "order:processed") outcomes.push_back(e);
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].OrderID, "o1");
  // The outcome names the kitchen printer as well, although its ticket came out before the
  // restart: it covers the whole order, not just this run's prints.
  EXPECT_EQ(outcomes[0].Printers, (std::vector<std::string>{kitchen.printerID(), "Bar"}));

  // The platform announces order 12 again after the reconnect: still a duplicate.
  announce("o1", 12);
  EXPECT_THAT(log.lines(), Contains("Order 12 (ID: o1) already queued/processed within last 5m0s, skipping duplicate"));
  auto orders = p.GetOrders();
  ASSERT_EQ(orders.size(), 2u);
  // The newest order comes first, and the duplicate announcement has added no third entry.
  EXPECT_EQ(orders[0].ID, "o2");
  EXPECT_EQ(orders[1].State, "printed");
  ASSERT_EQ(orders[1].Prints.size(), 2u);
  EXPECT_EQ(orders[1].Prints[0].PrinterID, kitchen.printerID());
  EXPECT_EQ(orders[1].Prints[1].PrinterID, "Bar");
  // The attempt that failed before the crash is not counted; the restarted processor begins again
  // at 1.
  EXPECT_EQ(orders[1].Prints[1].Attempts, 1);
}

TEST_F(DurableQueue, AStopDuringARetryWaitIsNoFailureAndTheNextStartMakesThePrint) {
  // The bar printer is down: the kitchen ticket prints, the receipt waits for attempt 2
  // when the process ends (a restart of the service, a reboot, an update).
  test::FakeSleeper held;
  ASSERT_NO_FATAL_FAILURE(printOrder12WithTheBarDown(held));
  // Events are drained before the reset because the channel is reached through the processor.
  std::vector<ProcessorEvent> seen;
  while (auto e = processor_->Events().tryReceive()) seen.push_back(*e);
  processor_.reset();
  EXPECT_THAT(log.lines(), Contains("Printing of order 12 stopped by shutdown; it continues at the next start"));
  EXPECT_TRUE(log.matching("Failed to print to ").empty());
  for (const auto& e : seen) EXPECT_NE(e.Type, "order:failed");

  // Back up, the next start makes the receipt once, and the kitchen ticket not again.
  spoolerUp = true;
  auto& p = start(journalPath);
  EXPECT_EQ(queueIds(), std::vector<std::string>{"o1"});
  EXPECT_THAT(log.lines(), Contains("Order 12 queued again from the journal"));
  ticks.fire();
  auto events = eventsUntil("order:processed");
  EXPECT_EQ(events.back().Printers, (std::vector<std::string>{kitchen.printerID(), "Bar"}));
  EXPECT_TRUE(events.back().FailedPrinters.empty());
  EXPECT_THAT(spooled(), ElementsAre("Bar"));
  EXPECT_EQ(kitchen.jobs().size(), 1u);
  auto orders = p.GetOrders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].State, "printed");
  ASSERT_EQ(orders[0].Prints.size(), 2u);
  EXPECT_EQ(orders[0].Prints[1].PrinterID, "Bar");
  EXPECT_EQ(orders[0].Prints[1].State, "printed");
  // The failed attempt before the stop leaves no error text on a print that later succeeded.
  EXPECT_EQ(orders[0].Prints[1].Error, "");
}

// Being in the queue blocks a second copy regardless of the time window. No tick is fired, so the
// order is still waiting when the processor goes down; 600 s then exceeds the 300 s window, and
// the log gives the queue, not the window, as the reason.
TEST_F(DurableQueue, AnOrderStillQueuedIsNotQueuedTwiceWhenAnnouncedAfterTheWindow) {
  start(journalPath);
  announce("o1", 12);
  processor_.reset();
  // Down for ten minutes: the window has passed, but the order never printed.
  clock.advance(600s);
  start(journalPath);
  announce("o1", 12);
  EXPECT_THAT(log.lines(), Contains("Order 12 (ID: o1) is still queued, skipping duplicate"));
  EXPECT_EQ(queueIds(), std::vector<std::string>{"o1"});
}

// Clearing removes orders from the queue and the order list for good, but not from the duplicate
// check. The clock stands still here, so the window is still open for the last announcement.
TEST_F(DurableQueue, ClearedOrdersStayClearedAfterARestart) {
  start(journalPath);
  announce("o1", 12);
  announce("o2", 13);
  processor_->ClearQueue();
  processor_.reset();
  start(journalPath);
  EXPECT_THAT(queueIds(), IsEmpty());
  EXPECT_THAT(processor_->GetOrders(), IsEmpty());
  // Still remembered for de-duplication.
  announce("o1", 12);
  EXPECT_THAT(log.lines(), Contains("Order 12 (ID: o1) already queued/processed within last 5m0s, skipping duplicate"));
}

TEST_F(DurableQueue, ReprintMakesTheChosenPrintsAgainOutsideTheDuplicateWindow) {
  auto& p = start(journalPath);
  announce("o1", 12);
  ticks.fire();
  eventsUntil("order:processed");
  ASSERT_TRUE(kitchen.waitForJobs(1, 5s));

  // The job counts are running totals since the start of the test, not prints per case, so the
  // order of the cases matters.
  struct Case {
    const char* name;
    std::string printerId;
    std::string purpose;
    std::size_t kitchenJobs;
    std::size_t barJobs;
  };
  // The first run leaves 1 kitchen job and 1 bar job. Reprinting everything gives 2 and 2, the
  // kitchen printer alone 3 and 2, the receipt alone 3 and 3.
  const std::vector<Case> cases = {
      {"every print", "", "", 2, 2},
      {"one printer", kitchen.printerID(), "", 3, 2},
      {"one purpose", "", "receipt", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(p.Reprint("o1", c.printerId, c.purpose));
    ticks.fire();
    auto events = eventsUntil("order:processed");
    // A reprint goes through the queue like a new order and reports its receipt again. This also
    // needs the previous round's events to have been read up to "order:processed".
    EXPECT_EQ(events.front().Type, "order:received");
    EXPECT_EQ(events.back().OrderID, "o1");
    ASSERT_TRUE(kitchen.waitForJobs(c.kitchenJobs, 5s));
    EXPECT_EQ(kitchen.jobs().size(), c.kitchenJobs);
    EXPECT_EQ(spooled().size(), c.barJobs);
  }
  auto unknown = p.Reprint("nobody", "", "");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(p.GetOrders().at(0).State, "printed");
}

}  // namespace
}  // namespace brivex::order
