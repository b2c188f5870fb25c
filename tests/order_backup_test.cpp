// A printer that cannot print: its print goes to its backup printer (at once when nothing
// reached it, after the retries and marked as a possible duplicate when something may
// have), or, without a backup, is held aside until the printer can print again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "escpos/preview.hpp"
#include "order/print_pass.hpp"
#include "order/processor.hpp"
#include "order/staff_layout.hpp"
#include "printer/printer_status.hpp"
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
using test::PrinterListener;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Kind = PrintPass::PrintReport::Kind;

const std::map<std::uint8_t, std::string> kReady = {{1, "\x12"}, {2, "\x12"}, {4, "\x12"}};
const std::map<std::uint8_t, std::string> kPaperOut = {{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}};

PrinterListener::Options answering(const std::map<std::uint8_t, std::string>& answers) {
  PrinterListener::Options o;
  o.statusAnswers = answers;
  return o;
}

/// The jobs of `printer` that carry more than the status queries: tickets.
std::vector<std::string> tickets(const PrinterListener& printer) {
  std::vector<std::string> out;
  for (const auto& job : printer.jobs()) {
    if (job != std::string(printer::kStatusQueries) && !job.empty()) out.push_back(job);
  }
  return out;
}

/// The first printed line of a job on a printer of `columns` characters.
escpos::PreviewLine firstLine(const std::string& job, std::int64_t columns = 48) {
  auto lines = escpos::PreviewLines(job, columns);
  return lines.empty() ? escpos::PreviewLine{} : lines.front();
}

config::PrinterConfig printerConfig(const std::string& id, const std::string& name,
                                    std::optional<std::vector<std::string>> purposes, const std::string& backup = "",
                                    std::int64_t paperWidth = 80, bool active = true) {
  config::PrinterConfig c;
  c.PrinterID = id;
  c.FriendlyName = name;
  c.IsActive = active;
  c.Purposes = std::move(purposes);
  c.PrintSettings.PaperWidth = paperWidth;
  c.BackupPrinterID = backup;
  return c;
}

struct Report {
  PrintJob job;
  PrintPass::PrintReport report;
};

class Backup : public testing::Test {
 protected:
  static printer::ServiceOptions shortTimeouts() {
    printer::ServiceOptions o;
    o.Spooler = test::FakeSpooler::none();
    o.ConnectTimeout = 300ms;
    o.WriteTimeout = 500ms;
    return o;
  }

  Backup() {
    options.sleep = waits.sleeper();
    options.clock = &clock;
  }

  void save(const config::PrinterConfig& c) { ASSERT_TRUE(config.service->SavePrinterConfig(c)); }

  /// Makes the printer's status known, as a probe does: a printer that answered is asked
  /// before each job.
  void probe(const PrinterListener& printer) { printers.ProbeStatus(printer.printerID()); }

  PassOutcome print(const OrderPass& pass) {
    PrintPass printPass(printers, *config.service, options);
    return printPass.print(pass, {}, [&](const PrintJob& job, const PrintPass::PrintReport& r) {
      reports.push_back({job, r});
    });
  }
  PassOutcome print(const Order& o) {
    OrderPass pass;
    pass.order = o;
    return print(pass);
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& r : reports) out.push_back(r.report.kind);
    return out;
  }

  test::CapturedLog log;
  test::ConfigStore config;
  printer::Service printers{shortTimeouts()};
  test::FakeSleeper waits;
  test::ManualClock clock;
  PrintPassOptions options;
  std::vector<Report> reports;
  Order order = test::orderFrom(test::makeOrderJson("o1", 42, "INPROGRESS"));
};

// The kitchen printer says it is out of paper: nothing of the ticket goes to it, and its
// backup prints it at once, at the backup's own paper width, under the banner.
TEST_F(Backup, APrinterOutOfPaperPrintsOnItsBackupAtOnceUnderTheBanner) {
  PrinterListener kitchen(answering(kPaperOut));
  PrinterListener bar;
  save(printerConfig(kitchen.printerID(), "Küche", {{"staff"}}, bar.printerID()));
  // The backup prints nothing of its own (not active, no purposes): it only stands in.
  save(printerConfig(bar.printerID(), "Bar", std::vector<std::string>{}, "", 58, false));
  probe(kitchen);

  auto outcome = print(order);

  ASSERT_TRUE(bar.waitForJobs(1, 5s));
  auto job = tickets(bar);
  ASSERT_EQ(job.size(), 1u);
  const auto banner = firstLine(job[0], 32);
  EXPECT_EQ(banner.glyphs, "BACKUP FOR Kuche");
  EXPECT_TRUE(banner.bold);
  EXPECT_TRUE(banner.inverted);
  EXPECT_THAT(escpos::Preview(job[0], 32), HasSubstr("2x Burger"));
  EXPECT_THAT(tickets(kitchen), IsEmpty()) << "the kitchen printer got none of the ticket";
  EXPECT_THAT(waits.waits(), IsEmpty()) << "no retry schedule before the backup";
  EXPECT_THAT(outcome.printed, ElementsAre(kitchen.printerID()));
  EXPECT_THAT(outcome.rerouted, ElementsAre(ReroutedPrint{kitchen.printerID(), "staff", bar.printerID()}));
  EXPECT_THAT(kinds(), ElementsAre(Kind::Rerouting, Kind::Printed));
  EXPECT_EQ(reports[0].report.via, bar.printerID());
  EXPECT_FALSE(reports[0].report.duplicate);
  EXPECT_EQ(reports[1].report.via, bar.printerID());
}

// How the first printer failed decides when the backup takes over and whether its copy
// is marked: nothing can have printed when the connection was refused or timed out; a
// send broken part-way may have printed, so the retries run first and the copy says so.
TEST_F(Backup, HowThePrinterFailedDecidesWhenTheBackupPrintsAndHowItIsMarked) {
  struct Case {
    std::string what;
    PrinterListener::Options first;
    std::size_t retryWaits;
    std::string banner;
  };
  PrinterListener::Options refused;
  refused.mode = PrinterListener::Mode::Refuse;
  PrinterListener::Options hangs;
  hangs.mode = PrinterListener::Mode::Unresponsive;
  PrinterListener::Options cut;
  cut.mode = PrinterListener::Mode::CloseEarly;
  cut.closeAfterBytes = 16;
  cut.resetOnClose = true;
  const std::vector<Case> cases = {
      {"refused connection", refused, 0, "BACKUP FOR Kitchen"},
      {"connect time-out", hangs, 0, "BACKUP FOR Kitchen"},
      {"send cut part-way", cut, 3, "BACKUP FOR Kitchen - CHECK FOR DUPLICATE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrinterListener kitchen(c.first);
    PrinterListener bar;
    save(printerConfig(kitchen.printerID(), "Kitchen", {{"staff"}}, bar.printerID()));
    save(printerConfig(bar.printerID(), "Bar", {{"receipt"}}));
    waits.clear();
    reports.clear();

    auto outcome = print(order);

    EXPECT_EQ(waits.waits().size(), c.retryWaits);
    ASSERT_TRUE(bar.waitForJobs(2, 5s));
    auto jobs = tickets(bar);
    ASSERT_EQ(jobs.size(), 2u) << "the bar's own receipt and the kitchen ticket, once each";
    // The bar's own receipt carries no banner; the kitchen's ticket does.
    const auto withBanner = std::count_if(jobs.begin(), jobs.end(),
                                          [&](const std::string& job) { return firstLine(job).glyphs == c.banner; });
    EXPECT_EQ(withBanner, 1);
    EXPECT_THAT(outcome.rerouted, ElementsAre(ReroutedPrint{kitchen.printerID(), "staff", bar.printerID()}));
    EXPECT_THAT(outcome.failed, IsEmpty());
    EXPECT_TRUE(config.service->RemovePrinterConfig(kitchen.printerID()));
    EXPECT_TRUE(config.service->RemovePrinterConfig(bar.printerID()));
  }
}

// When the backup fails too, the print fails with both errors; a backup's own backup is
// never followed.
TEST_F(Backup, ABackupThatFailsTooFailsThePrintWithBothErrorsAndIsNeverFollowedFurther) {
  PrinterListener kitchen(PrinterListener::Mode::Refuse);
  PrinterListener bar(PrinterListener::Mode::Refuse);
  PrinterListener third;
  save(printerConfig(kitchen.printerID(), "Kitchen", {{"staff"}}, bar.printerID()));
  save(printerConfig(bar.printerID(), "Bar", std::vector<std::string>{}, third.printerID()));
  save(printerConfig(third.printerID(), "Third", std::vector<std::string>{}));

  auto outcome = print(order);

  EXPECT_THAT(outcome.failed, ElementsAre(kitchen.printerID()));
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::Rerouting, Kind::Failed}));
  const std::string& error = reports[1].report.error;
  EXPECT_THAT(error, HasSubstr("failed to connect to printer"));
  EXPECT_THAT(error, HasSubstr("; backup " + bar.printerID() + ": failed to connect to printer"));
  EXPECT_EQ(reports[1].report.via, bar.printerID());
  EXPECT_EQ(third.connectionCount(), 0u) << "no chains";
  // The backup ran its own retry schedule: 3 waits, none for the first printer.
  EXPECT_EQ(waits.waits().size(), 3u);
}

// A print routed to the backup before a restart goes to the backup again, never to its
// own printer, even when that printer is fine now; its mark is kept.
TEST_F(Backup, APrintRoutedBeforeARestartGoesToTheBackupOnly) {
  PrinterListener kitchen;
  PrinterListener bar;
  save(printerConfig(kitchen.printerID(), "Kitchen", {{"staff"}}, bar.printerID()));
  save(printerConfig(bar.printerID(), "Bar", std::vector<std::string>{}));
  OrderPass pass;
  pass.order = order;
  pass.routed[{kitchen.printerID(), "staff", 0}] = PrintRoute{bar.printerID(), true};

  auto outcome = print(pass);

  ASSERT_TRUE(bar.waitForJobs(1, 5s));
  EXPECT_EQ(firstLine(bar.jobs()[0]).glyphs, "BACKUP FOR Kitchen - CHECK FOR DUPLICATE");
  EXPECT_EQ(kitchen.connectionCount(), 0u);
  EXPECT_THAT(kinds(), ElementsAre(Kind::Printed));
  EXPECT_THAT(outcome.rerouted, ElementsAre(ReroutedPrint{kitchen.printerID(), "staff", bar.printerID()}));
}

// Without a backup, a printer that says it cannot print has its print held, while the
// other prints of the pass go on; a print held longer than the limit fails for good.
TEST_F(Backup, WithoutABackupThePrintIsHeldAndFailsOnlyAfterTheHoldLimit) {
  PrinterListener kitchen(answering(kPaperOut));
  PrinterListener front;
  save(printerConfig(kitchen.printerID(), "Kitchen", {{"staff"}}));
  save(printerConfig(front.printerID(), "Front", {{"receipt"}}));
  probe(kitchen);

  auto outcome = print(order);
  EXPECT_THAT(outcome.held, ElementsAre(kitchen.printerID()));
  EXPECT_THAT(outcome.printed, ElementsAre(front.printerID()));
  EXPECT_THAT(kinds(), ElementsAre(Kind::Held, Kind::Printed));
  EXPECT_THAT(reports[0].report.error, HasSubstr("printer cannot print: paper-out"));
  EXPECT_THAT(waits.waits(), IsEmpty()) << "a printer that cannot print is not retried";
  EXPECT_THAT(tickets(kitchen), IsEmpty());

  // Held since just under the limit: held again. Since the limit: failed for good.
  const PrintJob job{kitchen.printerID(), "staff", 0};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
  for (auto [heldFor, expected] : {std::pair{14min, Kind::Held}, std::pair{15min, Kind::Failed}}) {
    OrderPass again;
    again.order = order;
    again.printerId = kitchen.printerID();
    again.held[job] = now - std::chrono::duration_cast<std::chrono::milliseconds>(heldFor).count();
    reports.clear();
    auto later = print(again);
    ASSERT_THAT(kinds(), ElementsAre(expected));
    if (expected == Kind::Failed) {
      EXPECT_THAT(later.failed, ElementsAre(kitchen.printerID()));
      EXPECT_THAT(reports[0].report.error, HasSubstr("held for 15m0s: printer cannot print: paper-out"));
    }
  }
  EXPECT_THAT(tickets(kitchen), IsEmpty());
}

// ---- the processor: a held print waits aside, and the queue goes on ----

class HeldPrints : public testing::Test {
 protected:
  HeldPrints() {
    EXPECT_TRUE(config.service->SaveApiConfig(platform.apiKey(), platform.businessId()));
    config.addPrinter(kitchen.printerID(), {"staff"});
    config.addPrinter(front.printerID(), {"receipt"});
    printerOptions.Spooler = test::FakeSpooler::none();
    printerOptions.ConnectTimeout = 1s;
    printerOptions.StatusSchedule.firstProbe = 1h;
    printerOptions.StatusSchedule.idleInterval = 1h;
    printerOptions.StatusSchedule.heldInterval = 10ms;
  }

  /// A processor on the journal, its printer service watching both printers; the
  /// kitchen printer's status known first when `probeFirst`.
  Processor& start(bool probeFirst = true) {
    processor_.reset();
    if (printers_) printers_->StopStatusWatch();
    printers_ = std::make_unique<printer::Service>(printerOptions);
    if (probeFirst) printers_->ProbeStatus(kitchen.printerID());
    printers_->StartStatusWatch([this] { return std::vector<std::string>{kitchen.printerID(), front.printerID()}; });
    sse::ClientOptions clientOptions;
    clientOptions.sleep = [](std::chrono::nanoseconds, std::stop_token stop) { return sleepFor(10ms, stop); };
    clients_.push_back(sse::NewClient(platform.baseURL(), clientOptions));
    ProcessorOptions options;
    options.newTicker = [] { return [](std::stop_token stop) { return !stop.stop_requested(); }; };
    options.clock = &clock;
    options.router.sleep = [](auto, auto) { return true; };
    options.journalPath = config.dir.file(kJournalFileName);
    const std::size_t streams = platform.streamsAccepted();
    processor_ = NewProcessor(*clients_.back(), *printers_, *config.service, options);
    processor_->Start();
    EXPECT_TRUE(platform.waitForStreams(streams + 1, 10s));
    EXPECT_TRUE(test::waitUntil([&] { return clients_.back()->IsConnected(); }));
    return *processor_;
  }
  ~HeldPrints() override {
    if (HasFailure()) {
      for (const auto& line : log.lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    processor_.reset();
    if (printers_) printers_->StopStatusWatch();
  }

  void announce(const std::string& id, std::int64_t number) {
    platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson(id, number, "INPROGRESS"));
  }

  /// Events up to and including the `count`-th of type `type`.
  std::vector<ProcessorEvent> eventsUntil(const std::string& type, int count = 1) {
    return test::eventsUntil(processor_->Events(), type, count);
  }

  OrderSummary summaryOf(const std::string& id) const {
    for (auto& s : processor_->GetOrders()) {
      if (s.ID == id) return s;
    }
    return {};
  }

  test::CapturedLog log;
  test::FakePlatform platform;
  test::ConfigStore config;
  PrinterListener kitchen{answering(kPaperOut)};
  PrinterListener front;
  printer::ServiceOptions printerOptions;
  test::ManualClock clock;
  std::unique_ptr<printer::Service> printers_;
  std::unique_ptr<Processor> processor_;

 private:
  std::vector<std::unique_ptr<sse::Client>> clients_;
};

TEST_F(HeldPrints, OtherOrdersGoOnAndTheHeldTicketsComeOutOnceWhenThePrinterCanPrint) {
  start();
  announce("o1", 1);
  auto first = eventsUntil(kEventOrderHeld);
  EXPECT_THAT(first.back().Printers, ElementsAre(kitchen.printerID()));
  announce("o2", 2);
  eventsUntil(kEventOrderHeld);
  // Both receipts printed meanwhile; nothing of either ticket reached the kitchen.
  ASSERT_TRUE(front.waitForJobs(2, 5s));
  EXPECT_THAT(tickets(kitchen), IsEmpty());
  const auto held = summaryOf("o1");
  EXPECT_EQ(held.State, kOrderHeld);
  ASSERT_EQ(held.Prints.size(), 2u);
  EXPECT_EQ(held.Prints[0].State, kOrderHeld);
  EXPECT_THAT(held.Prints[0].Error, HasSubstr("paper-out"));

  // Paper loaded: the next probe says ready, and each held ticket prints once.
  kitchen.setStatusAnswers(kReady);
  auto done = eventsUntil(kEventOrderProcessed, 2);
  ASSERT_TRUE(test::waitUntil([&] { return tickets(kitchen).size() >= 2; }, 5s));
  for (const char* id : {"o1", "o2"}) EXPECT_EQ(summaryOf(id).State, kOrderPrinted) << id;
  EXPECT_EQ(tickets(kitchen).size(), 2u);
  EXPECT_EQ(front.jobs().size(), 2u);
}

TEST_F(HeldPrints, AHeldPrintSurvivesARestartAndWaitsForAReadyAnswerBeforeItPrints) {
  start();
  announce("o1", 1);
  eventsUntil(kEventOrderHeld);
  processor_.reset();

  // After the restart the printer's state is unknown until it answers: unknown is not
  // ready, so the ticket waits (the printer is probed soon, as one a print waits for);
  // once it answers ready, it prints once.
  start(false);
  EXPECT_EQ(summaryOf("o1").State, kOrderHeld);
  ASSERT_TRUE(test::waitUntil(
      [&] { return printers_->PrinterStatuses({kitchen.printerID()})[0].State == printer::PrinterState::PaperOut; }));
  EXPECT_THAT(tickets(kitchen), IsEmpty());
  kitchen.setStatusAnswers(kReady);
  eventsUntil(kEventOrderProcessed);
  ASSERT_TRUE(test::waitUntil([&] { return tickets(kitchen).size() >= 1; }, 5s));
  EXPECT_EQ(tickets(kitchen).size(), 1u);
  EXPECT_EQ(front.jobs().size(), 1u) << "the receipt printed before the restart is not made again";
  EXPECT_EQ(summaryOf("o1").State, kOrderPrinted);
}

TEST_F(HeldPrints, APrinterGivenABackupWhileItsPrintWaitsSendsItThereAndNeverPrintsItItself) {
  PrinterListener bar;
  config.addPrinter(bar.printerID(), {}, 80, "", false);
  start();
  announce("o1", 1);
  eventsUntil(kEventOrderHeld);

  // The staff choose a backup for the kitchen printer: the waiting ticket goes there now.
  ASSERT_TRUE(clock.waitForSleepers(1));
  auto kitchenConfig = *config.service->GetPrinterConfig(kitchen.printerID());
  kitchenConfig->FriendlyName = "Kitchen";
  kitchenConfig->BackupPrinterID = bar.printerID();
  ASSERT_TRUE(config.service->SavePrinterConfig(*kitchenConfig));
  // No status changes meanwhile: the queue task looks again within 5 s.
  clock.advance(5s);
  auto events = eventsUntil(kEventOrderProcessed);
  EXPECT_THAT(events.back().Rerouted, ElementsAre(ReroutedPrint{kitchen.printerID(), "staff", bar.printerID()}));
  ASSERT_TRUE(bar.waitForJobs(1, 5s));
  EXPECT_EQ(firstLine(bar.jobs()[0]).glyphs, "BACKUP FOR Kitchen");
  EXPECT_EQ(summaryOf("o1").State, kOrderPrinted);
  EXPECT_EQ(summaryOf("o1").Prints[0].Via, bar.printerID());

  // The kitchen printer has paper again: its next order prints there, and nothing more.
  kitchen.setStatusAnswers(kReady);
  announce("o2", 2);
  eventsUntil(kEventOrderProcessed);
  ASSERT_TRUE(test::waitUntil([&] { return !tickets(kitchen).empty(); }));
  EXPECT_EQ(tickets(kitchen).size(), 1u) << "only order 2's ticket";
  EXPECT_EQ(bar.jobs().size(), 1u);
}

// A held print that can wait no longer fails for good, with the reason: its hold ran out
// (the printer still says it cannot print), or its printer no longer prints it.
struct HoldEnd {
  const char* name;
  bool removePrinter;
  const char* error;
};

void PrintTo(const HoldEnd& end, std::ostream* os) { *os << end.name; }

class HeldPrintEnds : public HeldPrints, public testing::WithParamInterface<HoldEnd> {};

TEST_P(HeldPrintEnds, FailsThePrintForGoodWithTheReason) {
  start();
  announce("o1", 1);
  eventsUntil(kEventOrderHeld);
  // The queue task sleeps until the hold runs out, on the processor's clock.
  ASSERT_TRUE(clock.waitForSleepers(1));
  if (GetParam().removePrinter) {
    ASSERT_TRUE(config.service->RemovePrinterConfig(kitchen.printerID()));
  }
  clock.advance(15min);
  auto events = eventsUntil(kEventOrderProcessed);
  EXPECT_THAT(events.back().FailedPrinters, ElementsAre(kitchen.printerID()));
  const auto summary = summaryOf("o1");
  EXPECT_EQ(summary.State, kOrderPartlyFailed);
  EXPECT_THAT(summary.Prints[0].Error, HasSubstr(GetParam().error));
  EXPECT_THAT(tickets(kitchen), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(HeldPrints, HeldPrintEnds,
                         testing::Values(HoldEnd{"HoldRunsOut", false, "held for 15m0s"},
                                         HoldEnd{"PrinterRemoved", true, "no longer prints staff"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a held print is a waiting print ----

/// The order number on each of `jobs` (its tickets), one of `first`..`first`+`count`-1.
std::vector<std::int64_t> orderNumbersOn(const std::vector<std::string>& jobs, std::int64_t first, int count) {
  std::vector<std::int64_t> out;
  for (const auto& job : jobs) {
    // Without spaces: the number is printed double-wide ("7 0 0 1").
    std::string text = escpos::Preview(job, 48);
    std::erase(text, ' ');
    for (std::int64_t n = first; n < first + count; ++n) {
      if (text.find(std::to_string(n)) != std::string::npos) {
        out.push_back(n);
        break;
      }
    }
  }
  return out;
}

TEST_F(HeldPrints, ReprintsWhileHeldLeaveTheHeldTicketToComeOutOnce) {
  start();
  announce("o1", 7001);
  eventsUntil(kEventOrderHeld);

  // Twice the whole order: the receipt again each time, the held ticket not again.
  for (int i = 0; i < 2; ++i) {
    auto answer = processor_->Reprint("o1");
    ASSERT_TRUE(answer);
    EXPECT_THAT(answer->Queued, ElementsAre(PrintRef{front.printerID(), "receipt"}));
    EXPECT_THAT(answer->Held, ElementsAre(PrintRef{kitchen.printerID(), "staff"}));
  }
  // Only the kitchen printer: nothing at all is queued.
  auto kitchenOnly = processor_->Reprint("o1", kitchen.printerID());
  ASSERT_TRUE(kitchenOnly);
  EXPECT_THAT(kitchenOnly->Queued, IsEmpty());
  EXPECT_THAT(kitchenOnly->Held, ElementsAre(PrintRef{kitchen.printerID(), "staff"}));
  eventsUntil(kEventOrderProcessed, 2);
  ASSERT_TRUE(front.waitForJobs(3, 5s));

  kitchen.setStatusAnswers(kReady);
  eventsUntil(kEventOrderProcessed);
  ASSERT_TRUE(test::waitUntil([&] { return !tickets(kitchen).empty(); }, 5s));
  EXPECT_EQ(summaryOf("o1").State, kOrderPrinted);
  // An order after it ends only once everything before it did: one kitchen ticket of o1.
  announce("o2", 7002);
  eventsUntil(kEventOrderProcessed);
  EXPECT_THAT(orderNumbersOn(tickets(kitchen), 7001, 2), ElementsAre(7001, 7002));
  EXPECT_EQ(front.jobs().size(), 4u);
}

TEST_F(HeldPrints, AnOrderHeldPastTheWindowIsNotQueuedAgainWhenAnnouncedAfterAReconnect) {
  start();
  announce("o1", 7001);
  eventsUntil(kEventOrderHeld);
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(6min);
  platform.dropStreams();
  ASSERT_TRUE(platform.waitForStreams(2, 10s));
  announce("o1", 7001);
  EXPECT_TRUE(log.waitFor("Order 7001 (ID: o1) is still queued, skipping duplicate", 5s));
  EXPECT_EQ(processor_->GetQueue().size(), 1u);

  kitchen.setStatusAnswers(kReady);
  eventsUntil(kEventOrderProcessed);
  announce("o2", 7002);
  eventsUntil(kEventOrderProcessed);
  EXPECT_THAT(orderNumbersOn(tickets(kitchen), 7001, 2), ElementsAre(7001, 7002));
  EXPECT_EQ(front.jobs().size(), 2u);
}

// Held orders are in the queue's view and go with a Clear queue, for good: neither the
// printer's return nor a restart prints them.
class ClearedHeldOrders : public HeldPrints, public testing::WithParamInterface<bool> {};

TEST_P(ClearedHeldOrders, NeverPrint) {
  const bool restart = GetParam();
  start();
  announce("o1", 7001);
  eventsUntil(kEventOrderHeld);
  announce("o2", 7002);
  eventsUntil(kEventOrderHeld);
  EXPECT_EQ(processor_->GetStatus().at("queueLength"), 2);
  EXPECT_EQ(processor_->GetQueue().size(), 2u);

  processor_->ClearQueue();
  EXPECT_EQ(processor_->GetStatus().at("queueLength"), 0);
  EXPECT_THAT(processor_->GetQueue(), IsEmpty());
  if (restart) start(false);
  for (const char* id : {"o1", "o2"}) {
    const auto summary = summaryOf(id);
    EXPECT_EQ(summary.State, kOrderPartlyFailed) << id;
    ASSERT_EQ(summary.Prints.size(), 2u);
    EXPECT_THAT(summary.Prints[0].Error, HasSubstr("cleared from the queue while held")) << id;
  }

  // Paper is back: the next order prints, and it is the only kitchen ticket (a held order
  // left behind would have gone ahead of it).
  kitchen.setStatusAnswers(kReady);
  EXPECT_EQ(printers_->ProbeStatus(kitchen.printerID()).state, printer::PrinterState::Ready);
  announce("o3", 7003);
  eventsUntil(kEventOrderProcessed);
  EXPECT_THAT(orderNumbersOn(tickets(kitchen), 7001, 3), ElementsAre(7003));
}

INSTANTIATE_TEST_SUITE_P(HeldPrints, ClearedHeldOrders, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AcrossARestart" : "Live"; });

// A held print whose printer no longer prints it fails at the next look (within 5 s),
// with the reason, live or across a restart; the order's outcome goes out.
struct Unwanted {
  const char* name;
  std::function<bool(config::Service&, const std::string&)> change;
  const char* reason;
  bool restart;
};

void PrintTo(const Unwanted& u, std::ostream* os) { *os << u.name; }

class HeldForAnUnwantedPrinter : public HeldPrints, public testing::WithParamInterface<Unwanted> {};

TEST_P(HeldForAnUnwantedPrinter, FailsWithinFiveSeconds) {
  start();
  announce("o1", 1);
  eventsUntil(kEventOrderHeld);
  if (GetParam().restart) {
    processor_.reset();
    ASSERT_TRUE(GetParam().change(*config.service, kitchen.printerID()));
    start(false);
  } else {
    // The queue task looks at held prints again within 5 s, on the processor's clock.
    ASSERT_TRUE(clock.waitForSleepers(1));
    ASSERT_TRUE(GetParam().change(*config.service, kitchen.printerID()));
    clock.advance(5s);
  }
  auto events = eventsUntil(kEventOrderProcessed);
  EXPECT_THAT(events.back().FailedPrinters, ElementsAre(kitchen.printerID()));
  const auto summary = summaryOf("o1");
  EXPECT_EQ(summary.State, kOrderPartlyFailed);
  EXPECT_THAT(summary.Prints[0].Error,
              HasSubstr(std::string("the printer no longer prints staff while it was held: ") + GetParam().reason));
  EXPECT_THAT(tickets(kitchen), IsEmpty());
}

bool removeIt(config::Service& c, const std::string& id) { return static_cast<bool>(c.RemovePrinterConfig(id)); }
bool deactivateIt(config::Service& c, const std::string& id) {
  auto saved = *c.GetPrinterConfig(id);
  saved->IsActive = false;
  return static_cast<bool>(c.SavePrinterConfig(*saved));
}
bool takePurposeOff(config::Service& c, const std::string& id) {
  auto saved = *c.GetPrinterConfig(id);
  saved->Purposes = std::vector<std::string>{};
  return static_cast<bool>(c.SavePrinterConfig(*saved));
}

INSTANTIATE_TEST_SUITE_P(
    HeldPrints, HeldForAnUnwantedPrinter,
    testing::Values(Unwanted{"Removed", removeIt, "it was removed", false},
                    Unwanted{"MadeInactive", deactivateIt, "it was made inactive", false},
                    Unwanted{"PurposeTakenOff", takePurposeOff, "the purpose was taken off it", false},
                    Unwanted{"RemovedBeforeARestart", removeIt, "it was removed", true},
                    Unwanted{"MadeInactiveBeforeARestart", deactivateIt, "it was made inactive", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeldPrints, HeldTicketsComeOutInArrivalOrderAheadOfNewerOnes) {
  start();
  constexpr int kHeld = 20, kNewer = 40;
  for (int n = 1; n <= kHeld; ++n) announce("h" + std::to_string(n), 7000 + n);
  eventsUntil(kEventOrderHeld, kHeld);
  // Newer orders arrive as the paper is put back.
  for (int n = kHeld + 1; n <= kHeld + kNewer; ++n) announce("n" + std::to_string(n), 7000 + n);
  kitchen.setStatusAnswers(kReady);
  ASSERT_TRUE(test::waitUntil([&] { return tickets(kitchen).size() >= kHeld + kNewer; }, 60s))
      << tickets(kitchen).size();
  std::vector<std::int64_t> expected;
  for (int n = 1; n <= kHeld + kNewer; ++n) expected.push_back(7000 + n);
  EXPECT_EQ(orderNumbersOn(tickets(kitchen), 7001, kHeld + kNewer), expected)
      << escpos::Preview(tickets(kitchen)[0], 48);
  ASSERT_TRUE(front.waitForJobs(kHeld + kNewer, 5s));
  EXPECT_EQ(front.jobs().size(), static_cast<std::size_t>(kHeld + kNewer));
}

}  // namespace
}  // namespace brivex::order
