/*
 * Runs whole print passes and checks the exact bytes that reach the printers, the event built from
 * the outcome, the log lines and the waits between attempts. Most tests save printers to a config
 * store, hand an order to a print pass and compare what recording listeners received with the
 * layout functions' own rendering, so the wording of a receipt is not pinned here. A print may
 * reach a listener slightly after the pass returns, so tests wait for the job count before reading
 * jobs. The retry and shutdown tests replace the sleep function, which lets them act between two
 * attempts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "common/strings.hpp"
#include "escpos/document.hpp"
#include "escpos/logo.hpp"
#include "escpos/png_decode.hpp"
#include "order/print_pass.hpp"
#include "order/processor.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_sleeper.hpp"
#include "support/fake_spooler.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/printer_listener.hpp"
#include "support/wait_until.hpp"

namespace brivex::order {
namespace {

using namespace std::chrono_literals;
using test::PrinterListener;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// The spooler offers no local printers, so jobs in these tests travel over TCP to listener ids.
// The two time-outs bound a real connect or write; they are separate from the retry waits, which
// go through the sleep option.
printer::ServiceOptions noLocalPrinters() {
  printer::ServiceOptions o;
  o.Spooler = test::FakeSpooler::none();
  o.ConnectTimeout = 2s;
  o.WriteTimeout = 2s;
  return o;
}

/// Prints `o` as a first pass and appends the event the processor would publish for it
/// (none for a pass cut short).
void routeWith(PrintPass& printPass, const Order& o, std::vector<ProcessorEvent>& to, std::stop_token shutdown = {}) {
  // Printer id, purpose and completed prints stay at their defaults, which selects every print the
  // configuration asks for.
  OrderPass pass;
  pass.order = o;
  auto outcome = printPass.print(pass, shutdown);
  // An interrupted pass leaves the vector untouched, so a test can tell it from a failed one,
  // which does append an event.
  if (!outcome.interrupted) to.push_back(outcomeEvent(o.ID, outcome));
}

// GoogleTest builds a new fixture for each test, so configuration, log and events start afresh.
// The pass is the last member and is therefore destroyed first, before the service, the config
// store and the sleeper it was built with.
class Routing : public testing::Test {
 protected:
  // Goes straight to the retry loop with a given configuration: no store look-up, no purposes and
  // no event. The default stop token has no stop source, so it can't request a stop.
  Result<void> print(const config::PrinterConfig& c, const std::vector<escpos::PrintData>& d,
                     std::stop_token shutdown = {}) {
    return router().printWithRetry(c, d, shutdown);
  }
  void route(const Order& o) { routeWith(router(), o, events); }

  // Builds the pass on the first call and returns the same one afterwards, so changes to the
  // options must come before that call. It also overwrites the sleep option with the recording
  // sleeper; a test that needs its own sleep function has to build its own PrintPass.
  PrintPass& router() {
    if (!router_) {
      options.sleep = waits.sleeper();
      router_.emplace(printers, *config.service, options);
    }
    return *router_;
  }

  test::CapturedLog log;
  test::ConfigStore config;
  printer::Service printers{noLocalPrinters()};
  test::FakeSleeper waits;
  PrintPassOptions options;
  std::vector<ProcessorEvent> events;
  std::optional<PrintPass> router_;
};

// The order is PENDING, yet the logo test gets receipt, staff and kiosk prints from it: the
// printer's purposes select the prints, not this status. An empty kiosk id gives an order that
// belongs to no kiosk.
Order kioskOrder(const std::string& kioskId) {
  return test::orderFrom(test::makeOrderJson("k1", 40, "PENDING", "KIOSK", kioskId));
}

// Each job comes out in the printer's character table, and only the kitchen ticket of a
// printer with the beep set sounds the buzzer; a printer with a setting the agent does
// not know prints as one without character settings.
TEST_F(Routing, JobsUseThePrintersCharactersAndOnlyStaffTicketsBeep) {
  PrinterListener beeping, unknownTable;
  for (auto* printer : {&beeping, &unknownTable}) {
    config::PrinterConfig c;
    c.PrinterID = printer->printerID();
    c.IsActive = true;
    c.Purposes = {"receipt", "staff"};
    c.PrintSettings.PaperWidth = 58;
    // The two printers differ in this setting alone, so any difference between their jobs comes
    // from the character table.
    c.PrintSettings.Characters = printer == &beeping ? "cp858" : "cp999";
    c.PrintSettings.PrinterFamily = "clone";
    c.PrintSettings.Beep = true;
    ASSERT_TRUE(config.service->SavePrinterConfig(c));
  }
  Order o = test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS", "S\u00f8ren"));
  route(o);

  ASSERT_TRUE(beeping.waitForJobs(2, 5s));
  const escpos::CharacterSettings cp858{escpos::CharacterMode::Table, escpos::CodePage::Cp858,
                                        escpos::PrinterFamily::Clone};
  // The order of the jobs follows the order of the purposes, receipt before staff. The second
  // option is the beep: false on the receipt although the printer has it set, true on the staff
  // ticket.
  EXPECT_THAT(beeping.jobs(), ElementsAre(escpos::FromDataArray(formatReceiptPrint(o, 58), {cp858, false}),
                                          escpos::FromDataArray(formatStaffPrint(o), {cp858, true})));
  // ESC @ resets the printer, FS . leaves Kanji mode and ESC t 0x13 selects the table. The reset
  // has to come first because it would undo the other two.
  EXPECT_THAT(beeping.jobs()[0], StartsWith("\x1B@\x1C.\x1Bt\x13"));
  // The table is selected again right before the first non-ASCII letter: S, then ESC t 0x13, then
  // 0x9B, which is the o with a stroke in code page 858, where UTF-8 would need two bytes.
  EXPECT_THAT(beeping.jobs()[0], testing::HasSubstr("Name: S\x1Bt\x13\x9Bren"));
  // The beep, ESC B, follows the cut, GS V 0. The literals are split on purpose: B is a hex digit,
  // so joining it to \x1B would make one longer escape. The zero byte is a separate string because
  // a literal converted to std::string ends at its first NUL.
  EXPECT_THAT(beeping.jobs()[1], testing::EndsWith("\x1D"
                                                   "V" +
                                                   std::string(1, '\0') +
                                                   "\x1B"
                                                   "B\x03\x03"));

  ASSERT_TRUE(unknownTable.waitForJobs(2, 5s));
  // Only the character setting falls back. The clone family and the beep of the same configuration
  // still apply, as the staff ticket compared below shows.
  const escpos::CharacterSettings utf8Clone{escpos::CharacterMode::Utf8, escpos::CodePage::Cp437,
                                            escpos::PrinterFamily::Clone};
  EXPECT_EQ(unknownTable.jobs()[0], escpos::FromDataArray(formatReceiptPrint(o, 58)));
  EXPECT_EQ(unknownTable.jobs()[1], escpos::FromDataArray(formatStaffPrint(o), {utf8Clone, true}));
  EXPECT_FALSE(
      log.matching("Printer " + unknownTable.printerID() + ": unknown characters \"cp999\"; printing its text as UTF-8")
          .empty());
}

// The logo goes on top of the customer and kiosk receipts of a printer that has it on,
// at that printer's width, and nowhere else; a damaged stored file prints no logo.
TEST_F(Routing, TheLogoTopsReceiptsOfPrintersThatWantIt) {
  // One byte per pixel, 800 wide and 8 high, which is wider than both print widths used below.
  // Every third pixel is black, and since 800 leaves 2 when divided by 3 the pattern shifts from
  // row to row: the first black pixel is in column 0, then 1, then 2.
  std::vector<std::uint8_t> px(800 * 8, 255);
  for (std::size_t i = 0; i < px.size(); i += 3) px[i] = 0;
  const std::string png = escpos::encodePng(px, 800, 8);
  ASSERT_TRUE(config.service->SaveLogo(png));
  PrinterListener narrow, wide, without;
  for (auto* printer : {&narrow, &wide, &without}) {
    config::PrinterConfig c;
    c.PrinterID = printer->printerID();
    c.IsActive = true;
    // The kiosk id equals the order's, so each printer gets three jobs: receipt, staff ticket, and
    // the receipt layout once more for the kiosk.
    c.Purposes = {"receipt", "staff", "kiosk"};
    c.KioskID = "K1";
    c.PrintSettings.PaperWidth = printer == &narrow ? 58 : 80;
    c.PrintSettings.Logo = printer != &without;
    ASSERT_TRUE(config.service->SavePrinterConfig(c));
  }
  Order o = kioskOrder("K1");
  route(o);
  const std::string receipt58 = escpos::FromDataArray(formatReceiptPrint(o, 58));
  const std::string receipt80 = escpos::FromDataArray(formatReceiptPrint(o, 80));
  // The paper width decides the dots available to the logo: 384 for 58 mm and 576 for 80 mm. The
  // expected bytes thus differ between the two printers even though one file is stored.
  const std::string logo58 = *escpos::logoCommands(png, 384);
  const std::string logo80 = *escpos::logoCommands(png, 576);
  for (auto* printer : {&narrow, &wide, &without}) ASSERT_TRUE(printer->waitForJobs(3, 5s));
  // The logo goes between the reset and the text. Dropping two bytes with substr(2) removes the
  // receipt's own ESC @, which is put back in front of the logo; a reset after the logo would be a
  // different job. The staff ticket in the middle stays plain.
  EXPECT_THAT(narrow.jobs(),
              ElementsAre("\x1B@" + logo58 + receipt58.substr(2), escpos::FromDataArray(formatStaffPrint(o)),
                          "\x1B@" + logo58 + receipt58.substr(2)));
  EXPECT_THAT(wide.jobs(),
              ElementsAre("\x1B@" + logo80 + receipt80.substr(2), escpos::FromDataArray(formatStaffPrint(o)),
                          "\x1B@" + logo80 + receipt80.substr(2)));
  EXPECT_THAT(without.jobs(), ElementsAre(receipt80, escpos::FromDataArray(formatStaffPrint(o)), receipt80));

  // Saving accepts these bytes although they are no PNG, so the damage shows up when a receipt is
  // printed. It must cost the logo and not the receipt.
  ASSERT_TRUE(config.service->SaveLogo("not a png"));
  Order next = kioskOrder("K1");
  next.ID = "k2";
  route(next);
  // Three jobs from the first order and three from the second make six, so index 3 is the second
  // order's receipt.
  ASSERT_TRUE(narrow.waitForJobs(6, 5s));
  EXPECT_EQ(narrow.jobs()[3], escpos::FromDataArray(formatReceiptPrint(next, 58)));
  EXPECT_FALSE(log.matching("Printing without the logo").empty());
}

TEST_F(Routing, ReceiptAndStaffOnOnePrinter) {
  PrinterListener printer;
  config.addPrinter(printer.printerID(), {"receipt", "staff"}, 58);
  Order o = test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS", "Anna"));
  route(o);

  ASSERT_TRUE(printer.waitForJobs(2, 5s));
  EXPECT_THAT(printer.jobs(), ElementsAre(escpos::FromDataArray(formatReceiptPrint(o, 58)),
                                          escpos::FromDataArray(formatStaffPrint(o))));
  // The message counts prints, not devices: one printer with two purposes gives 2 and is listed
  // twice.
  EXPECT_THAT(events,
              ElementsAre(ProcessorEvent{
                  "order:processed", "o1", true, "Printed to 2 printers", {printer.printerID(), printer.printerID()}}));
  // The log uses the order number, 12, while the event carries the id, o1.
  EXPECT_EQ(log.lines().front(), "Processing order 12");
  EXPECT_THAT(waits.waits(), IsEmpty());
}

TEST_F(Routing, ReceiptFollowsEachPrintersPaperWidth) {
  PrinterListener narrow, wide;
  config.addPrinter(narrow.printerID(), {"receipt"}, 58);
  config.addPrinter(wide.printerID(), {"receipt"}, 80);
  Order o = test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS", "Anna"));
  route(o);
  ASSERT_TRUE(narrow.waitForJobs(1, 5s));
  ASSERT_TRUE(wide.waitForJobs(1, 5s));
  EXPECT_EQ(narrow.jobs()[0], escpos::FromDataArray(formatReceiptPrint(o, 58)));
  EXPECT_EQ(wide.jobs()[0], escpos::FromDataArray(formatReceiptPrint(o, 80)));
  // Guards the two comparisons above: if the layout ignored the width, both would still hold, and
  // only this line would fail.
  EXPECT_NE(narrow.jobs()[0], wide.jobs()[0]);
}

TEST_F(Routing, KioskReceiptOnlyAtTheMatchingKiosk) {
  struct Case {
    const char* name;
    std::string printerKiosk;
    std::string orderKiosk;
    bool prints;
    std::string logLine;
  };
  const Case cases[] = {
      {"same kiosk", "K1", "K1", true, "Kiosk print matched: order kioskID 'K1' matches printer kioskID 'K1'"},
      {"other kiosk", "K1", "K2", false,
       "Skipping kiosk print: order kioskID 'K2' does not match printer kioskID 'K1'"},
      {"kiosk ids compared exactly", "K1", "k1", false,
       "Skipping kiosk print: order kioskID 'k1' does not match printer kioskID 'K1'"},
      {"order without kiosk", "K1", "", false, "Skipping kiosk print: order has no kioskID"},
      {"printer without kiosk", "", "K1", false, "Skipping kiosk print: printer has no kioskID configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own store, so the printers of earlier cases are not configured in it. The
    // pass is built here as well, because router() is tied to the fixture's store.
    test::ConfigStore store;
    PrinterListener printer;
    store.addPrinter(printer.printerID(), {"kiosk"}, 80, c.printerKiosk);
    std::vector<ProcessorEvent> got;
    PrintPass r(printers, *store.service, options);
    // Cleared after the setup, so the line looked for below comes from this pass.
    log.clear();
    Order o = kioskOrder(c.orderKiosk);
    routeWith(r, o, got);
    EXPECT_THAT(log.lines(), testing::Contains(c.logLine));
    if (c.prints) {
      ASSERT_TRUE(printer.waitForJobs(1, 5s));
      EXPECT_EQ(printer.jobs()[0], escpos::FromDataArray(formatReceiptPrint(o, 80)));
      EXPECT_THAT(got, ElementsAre(ProcessorEvent{
                           "order:processed", "k1", true, "Printed to 1 printers", {printer.printerID()}}));
    } else {
      // A skipped print must not even open a connection.
      EXPECT_EQ(printer.connectionCount(), 0u);
      // Skipping is no failure: the order counts as processed with zero prints.
      EXPECT_THAT(got, ElementsAre(ProcessorEvent{"order:processed", "k1", true, "Printed to 0 printers", {}}));
    }
  }
}

TEST_F(Routing, PurposesThatMatchNothingPrintNothing) {
  PrinterListener a, b, c;
  config.addPrinter(a.printerID(), {});
  // Purposes are compared exactly, case included, so "Receipt" and "STAFF" select nothing, like a
  // name the pass does not know or an empty one.
  config.addPrinter(b.printerID(), {"Receipt", "STAFF", "kitchen", ""});
  config.addPrinter(c.printerID(), {"receipt"}, 80, "", /*active=*/false);
  route(test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS")));
  // Two of the three printers are active, so this is a success with nothing to do. With no active
  // printer at all the order fails, as the next test shows.
  EXPECT_THAT(events, ElementsAre(ProcessorEvent{"order:processed", "o1", true, "Printed to 0 printers", {}}));
  EXPECT_EQ(a.connectionCount() + b.connectionCount() + c.connectionCount(), 0u);
}

TEST_F(Routing, NoActivePrinterOrUnreadableConfiguration) {
  PrinterListener idle;
  config.addPrinter(idle.printerID(), {"receipt"}, 80, "", /*active=*/false);
  route(test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS")));
  EXPECT_THAT(events, ElementsAre(ProcessorEvent{"order:failed", "o1", false, "No active printers configured", {}}));

  events.clear();
  // The file is damaged after a pass has already run, so the error proves that the pass reads the
  // configuration again. The temporary stream closes at the end of this statement, which puts the
  // text on disk before the next order.
  std::ofstream(config.dir.file("printers.json"), std::ios::trunc) << "{not json";
  route(test::orderFrom(test::makeOrderJson("o2", 13, "INPROGRESS")));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "order:failed");
  EXPECT_EQ(events[0].OrderID, "o2");
  // Only the prefix is compared, since the rest is the detail of the underlying error.
  EXPECT_THAT(events[0].Message, StartsWith("Failed to load printer configs: "));
  EXPECT_EQ(idle.connectionCount(), 0u);
}

TEST_F(Routing, OneFailingPrinterDoesNotFailTheOrderButIsNamed) {
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  PrinterListener good;
  // The refusing printer is configured ahead of the good one, so the receipt also shows that the
  // pass goes on after a print has used up its attempts.
  config.addPrinter(refusing.printerID(), {"staff"});
  config.addPrinter(good.printerID(), {"receipt"});
  route(test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS")));
  EXPECT_THAT(events,
              ElementsAre(ProcessorEvent{
                  "order:processed", "o1", true, "Printed to 1 printers", {good.printerID()}, {refusing.printerID()}}));
  EXPECT_EQ(json::marshal(events[0]), R"({"type":"order:processed","orderId":"o1","success":true,)"
                                      R"("message":"Printed to 1 printers","printers":[")" +
                                          good.printerID() + R"("],"failedPrinters":[")" + refusing.printerID() +
                                          R"("]})");
  // All four lines belong to the refusing printer. An attempt that succeeds logs no such line, so
  // the good printer adds none.
  EXPECT_EQ(log.matching("Print attempt ").size(), 4u);
  EXPECT_THAT(log.matching("Failed to print to "), ElementsAre(StartsWith("Failed to print to " + refusing.printerID() +
                                                                          ": failed to connect to printer: ")));
  EXPECT_TRUE(good.waitForJobs(1, 5s));
}

TEST_F(Routing, APassMakesOnlyTheSelectedPrintsItHasNotMadeYet) {
  PrinterListener kitchen, front;
  // A purpose listed twice asks for two copies, told apart by the copy number, 0 and 1.
  config.addPrinter(kitchen.printerID(), {"staff", "staff"});
  config.addPrinter(front.printerID(), {"receipt", "staff"});
  const Order o = test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS"));
  struct Case {
    const char* name;
    std::string printerId;
    std::string purpose;
    // Results from before this pass: true for a print that was made, false for one that failed.
    // Neither kind is attempted again, but both count in the outcome.
    std::map<PrintJob, bool> completed;
    std::vector<std::string> made;  // printer:purpose:copy of each print made
    std::vector<std::string> printed;
    std::vector<std::string> failed;
  };
  const std::string k = kitchen.printerID(), f = front.printerID();
  // In the last case the kitchen's copy 0 was printed and the front receipt had failed. The pass
  // makes the two prints left, kitchen copy 1 and front staff, and the outcome adds the old
  // results: kitchen twice and front once printed, front once failed.
  const std::vector<Case> cases = {
      {"everything", "", "", {}, {k + ":staff:0", k + ":staff:1", f + ":receipt:0", f + ":staff:0"}, {k, k, f, f}, {}},
      {"one printer", f, "", {}, {f + ":receipt:0", f + ":staff:0"}, {f, f}, {}},
      {"one purpose", "", "receipt", {}, {f + ":receipt:0"}, {f}, {}},
      {"after a restart",
       "",
       "",
       {{{k, "staff", 0}, true}, {{f, "receipt", 0}, false}},
       {k + ":staff:1", f + ":staff:0"},
       {k, k, f},
       {f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    OrderPass run;
    run.order = o;
    run.printerId = c.printerId;
    run.purpose = c.purpose;
    run.completed = c.completed;
    std::vector<std::string> made;
    // The listeners keep their jobs from case to case, so each case counts from here. The totals
    // run 4, 6, 7 and 9.
    const std::size_t before = kitchen.jobs().size() + front.jobs().size();
    // The callback hears of the prints made in this pass, not of those already in the completed
    // map, so the list it fills is compared with the case's made prints and not with its printed
    // ones.
    auto outcome = router().print(run, {}, [&](const PrintJob& job, const PrintPass::PrintReport& report) {
      EXPECT_EQ(report.kind, PrintPass::PrintReport::Kind::Printed);
      EXPECT_EQ(report.attempts, 1);
      made.push_back(job.printerId + ":" + job.purpose + ":" + std::to_string(job.copy));
    });
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(made, c.made);
    events.push_back(outcomeEvent(o.ID, outcome));
    std::size_t total = before + c.made.size();
    // Waiting for at least the total allows for jobs still on their way; the exact comparison
    // after it catches a print too many.
    EXPECT_TRUE(test::waitUntil([&] { return kitchen.jobs().size() + front.jobs().size() >= total; }));
    EXPECT_EQ(kitchen.jobs().size() + front.jobs().size(), total);
    ASSERT_EQ(events.size(), 1u);
    // The two sizes are equal only when nothing was printed. The last case compares 1 with 3 + 1,
    // so one old failure still leaves the order processed.
    EXPECT_EQ(events[0].Type,
              c.failed.size() == c.printed.size() + c.failed.size() ? "order:failed" : "order:processed");
    // The lists mix earlier results with new ones, so they are compared without regard to order,
    // duplicates included.
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(events[0].Printers), sorted(c.printed));
    EXPECT_EQ(sorted(events[0].FailedPrinters), sorted(c.failed));
  }
}

TEST_F(Routing, EveryPrintFailing) {
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  config.addPrinter(refusing.printerID(), {"receipt", "staff"});
  route(test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS")));
  // When nothing was printed, the failing printers stand in the list that otherwise names the
  // printers that printed, once per failed print, and the separate list of failed printers stays
  // empty.
  EXPECT_THAT(events,
              ElementsAre(ProcessorEvent{
                  "order:failed", "o1", false, "All prints failed", {refusing.printerID(), refusing.printerID()}}));
  // Four attempts per print, 2 s, 4 s and 8 s apart.
  EXPECT_THAT(waits.waits(), ElementsAre(2s, 4s, 8s, 2s, 4s, 8s));
  EXPECT_EQ(log.matching("Print attempt ").size(), 8u);
  // A refused connection is not the same as an unknown printer, so the not-found extension must
  // not add attempts here.
  EXPECT_TRUE(log.matching("Printer not found").empty());
}

// A local printer configured after the start was never registered by it: the pass knows
// it from its configuration and prints at the first attempt, without the retries and the
// extension that a printer nobody knows gets (below).
TEST(PrinterIdentity, APrinterConfiguredAfterTheStartPrintsAtTheFirstAttempt) {
  test::CapturedLog log;
  test::ConfigStore config;
  test::FakeSpooler spooler;  // its scan ran before "Bar" was configured, or never
  spooler.acceptPrints();
  printer::ServiceOptions serviceOptions;
  serviceOptions.Spooler = spooler.spooler();
  printer::Service printers(serviceOptions);
  // This writes to the config store alone; the service, already built, is not told about the
  // printer.
  config.addPrinter("Bar", {"staff"});
  test::FakeSleeper waits;
  PrintPassOptions options;
  options.sleep = waits.sleeper();
  PrintPass printPass(printers, *config.service, options);
  OrderPass pass;
  pass.order = test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS"));

  auto outcome = printPass.print(pass);
  EXPECT_THAT(outcome.printed, ElementsAre("Bar"));
  EXPECT_THAT(outcome.failed, IsEmpty());
  EXPECT_THAT(spooler.printed(), ElementsAre("Bar"));
  EXPECT_THAT(waits.waits(), IsEmpty());
  EXPECT_TRUE(log.matching("not found").empty());
}

TEST_F(Routing, RetryLogAndNotFoundExtension) {
  struct Case {
    const char* name;
    int extensions;
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> logged;
  };
  // There are four attempts to begin with, and each extension adds three: 4, 7 or 10 in all, with
  // one wait fewer than attempts. The wait doubles from 2 s to 16 s and is then held at 30 s,
  // where doubling would give 32 s. An extension continues this series instead of starting again
  // at 2 s.
  const Case cases[] = {
      {"one extension (the default)",
       1,
       {2s, 4s, 8s, 16s, 30s, 30s},
       {
           "Print attempt 1 failed: printer Kitchen Printer not found",
           "Waiting 2s before retry attempt 2...",
           "Print attempt 2 failed: printer Kitchen Printer not found",
           "Waiting 4s before retry attempt 3...",
           "Print attempt 3 failed: printer Kitchen Printer not found",
           "Waiting 8s before retry attempt 4...",
           "Print attempt 4 failed: printer Kitchen Printer not found",
           "Printer not found, extending retry attempts...",
           "Waiting 16s before retry attempt 5...",
           "Print attempt 5 failed: printer Kitchen Printer not found",
           "Waiting 30s before retry attempt 6...",
           "Print attempt 6 failed: printer Kitchen Printer not found",
           "Waiting 30s before retry attempt 7...",
           "Print attempt 7 failed: printer Kitchen Printer not found",
       }},
      {"no extension",
       0,
       {2s, 4s, 8s},
       {
           "Print attempt 1 failed: printer Kitchen Printer not found",
           "Waiting 2s before retry attempt 2...",
           "Print attempt 2 failed: printer Kitchen Printer not found",
           "Waiting 4s before retry attempt 3...",
           "Print attempt 3 failed: printer Kitchen Printer not found",
           "Waiting 8s before retry attempt 4...",
           "Print attempt 4 failed: printer Kitchen Printer not found",
       }},
      {"two extensions, waits stay capped",
       2,
       {2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s, 30s},
       {
           "Print attempt 1 failed: printer Kitchen Printer not found",
           "Waiting 2s before retry attempt 2...",
           "Print attempt 2 failed: printer Kitchen Printer not found",
           "Waiting 4s before retry attempt 3...",
           "Print attempt 3 failed: printer Kitchen Printer not found",
           "Waiting 8s before retry attempt 4...",
           "Print attempt 4 failed: printer Kitchen Printer not found",
           "Printer not found, extending retry attempts...",
           "Waiting 16s before retry attempt 5...",
           "Print attempt 5 failed: printer Kitchen Printer not found",
           "Waiting 30s before retry attempt 6...",
           "Print attempt 6 failed: printer Kitchen Printer not found",
           "Waiting 30s before retry attempt 7...",
           "Print attempt 7 failed: printer Kitchen Printer not found",
           "Printer not found, extending retry attempts...",
           "Waiting 30s before retry attempt 8...",
           "Print attempt 8 failed: printer Kitchen Printer not found",
           "Waiting 30s before retry attempt 9...",
           "Print attempt 9 failed: printer Kitchen Printer not found",
           "Waiting 30s before retry attempt 10...",
           "Print attempt 10 failed: printer Kitchen Printer not found",
       }},
  };
  escpos::PrintData line;
  line.Type = "text";
  line.Value = "x";
  config::PrinterConfig unknown;
  // This id is neither a network id nor known to the service, so every attempt ends in "not found"
  // without any connection.
  unknown.PrinterID = "Kitchen Printer";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    waits.clear();
    PrintPassOptions o;
    o.notFoundExtensions = c.extensions;
    o.sleep = waits.sleeper();
    PrintPass r(printers, *config.service, o);
    auto result = r.printWithRetry(unknown, {line});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "printer Kitchen Printer not found");
    EXPECT_EQ(waits.waits(), c.waits);

    std::vector<std::string> got;
    for (const auto& l : log.lines()) {
      // The print service logs its own line for an attempt; leaving those out keeps the comparison
      // to the retry loop's messages and their order.
      if (!startsWith(l, "PrintRaw: ")) got.push_back(l);
    }
    EXPECT_EQ(got, c.logged);
  }
}

TEST_F(Routing, SucceedsOnALaterAttempt) {
  // Refuses until a listener takes the port: the second attempt finds the printer up.
  auto first = std::make_unique<PrinterListener>();
  // The port is noted before the listener is destroyed, so the first attempt meets a closed port
  // that can be opened again later.
  std::uint16_t port = first->port();
  std::string id = first->printerID();
  first.reset();
  std::unique_ptr<PrinterListener> later;
  // The sleep function runs between two attempts, which makes it the place to bring the printer
  // up. Returning true lets the retry loop go on. The pass is built by hand below because router()
  // would replace this function.
  options.sleep = [&](std::chrono::nanoseconds, std::stop_token) {
    if (!later) later = PrinterListener::tryOpen(PrinterListener::Options{.port = port});
    return true;
  };
  escpos::PrintData line{"text", "hello", {}, {}};
  config::PrinterConfig c;
  c.PrinterID = id;
  PrintPass r(printers, *config.service, options);
  auto result = r.printWithRetry(c, {line});
  // Another process may take the port between closing and reopening it. That says nothing about
  // the retries, so the test is skipped, and this check must come before the result is looked at.
  if (!later) GTEST_SKIP() << "the port was taken meanwhile";
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(later->waitForJobs(1, 5s));
  EXPECT_EQ(later->jobs()[0], escpos::FromDataArray({line}));
  EXPECT_EQ(log.matching("Print attempt 1 failed: ").size(), 1u);
  EXPECT_TRUE(log.matching("Print attempt 2").empty());
}

TEST_F(Routing, ShutdownCutsRetriesShort) {
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  config::PrinterConfig c;
  c.PrinterID = refusing.printerID();
  std::stop_source shutdown;
  // The stop is requested before the print starts, yet one attempt is still made, as the single
  // log line shows: shutdown drops the retries, not the first try.
  shutdown.request_stop();
  auto result = print(c, {escpos::PrintData{"text", "x", {}, {}}}, shutdown.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(log.matching("Print attempt ").size(), 1u);
  // Not a failure of the print: it was cut short.
  EXPECT_TRUE(result.error().is(errc::interrupted)) << result.error().message();
}

TEST_F(Routing, APassCutShortByShutdownReportsNoPrintAsFailed) {
  // The first printer refuses and waits for its retry when the process ends; the second
  // printer's print has not begun. Neither is reported, and the pass is unfinished.
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  PrinterListener later;
  config.addPrinter(refusing.printerID(), {"staff"});
  config.addPrinter(later.printerID(), {"receipt"});
  std::stop_source shutdown;
  PrintPassOptions o;
  // Raises the shutdown during the first retry wait. Returning false tells the retry loop that its
  // wait was cut short, so no second attempt follows.
  o.sleep = [&](std::chrono::nanoseconds, std::stop_token stop) {
    shutdown.request_stop();
    return !stop.stop_requested();
  };
  PrintPass r(printers, *config.service, o);
  OrderPass run;
  run.order = test::orderFrom(test::makeOrderJson("o1", 12, "INPROGRESS"));
  std::vector<PrintJob> reported;
  auto outcome = r.print(run, shutdown.get_token(),
                         [&](const PrintJob& job, const PrintPass::PrintReport&) { reported.push_back(job); });
  EXPECT_TRUE(outcome.interrupted);
  // An interruption is kept apart from a failure: the flag is set and the failure text stays
  // empty, so a caller has to check the flag before treating the pass as a success.
  EXPECT_EQ(outcome.failure, "");
  EXPECT_THAT(reported, IsEmpty());
  // The second printer got no connection at all, so its receipt is still wholly to be done when
  // the order is taken up again.
  EXPECT_EQ(later.connectionCount(), 0u);
  EXPECT_THAT(log.lines(),
              testing::Contains("Printing of order 12 stopped by shutdown; it continues at the next start"));
  EXPECT_TRUE(log.matching("Failed to print to ").empty());

  // Nothing is announced either.
  events.clear();
  // Here the token is already stopped when the pass begins, whereas above the stop came in the
  // middle of it. Both must end as interrupted, and routeWith then adds no event.
  std::stop_source raised;
  raised.request_stop();
  routeWith(r, run.order, events, raised.get_token());
  EXPECT_THAT(events, IsEmpty());
}

}  // namespace
}  // namespace brivex::order
