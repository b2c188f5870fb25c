// Printer status on the local API: GET /api/printers/status lists every configured
// printer, and each change of a printer's status goes to the live channel once, as
// "printer:status".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/api_test_helpers.hpp"
#include "support/printer_listener.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Follows printer status from probe to list and live channel, with one network printer and one
// spooler printer. These canned answers make the network listener read as ready, while the fake
// spooler reports an open cover for the other. Statuses change when ProbeStatus is called, and the
// WebSocket must be open before that for its messages to be seen.
const std::map<std::uint8_t, std::string> kReadyAnswers = {{1, "\x12"}, {2, "\x12"}, {4, "\x12"}};

TEST(PrinterStatusApi, ListsEveryConfiguredPrinterAndSendsEachChangeOnce) {
  test::PrinterListener::Options answering;
  answering.statusAnswers = kReadyAnswers;
  test::PrinterListener kitchen(answering);
  ServerHarness h;
  h.store.addPrinter(kitchen.printerID(), {"staff"});
  h.store.addPrinter("Bar_USB", {"receipt"}, 80, "", false);
  h.spooler.reportStatus({printer::PrinterState::CoverOpen, "cover-open"});

  // The spooler already has its report, yet both printers are still unknown with a null checkedAt:
  // a status appears once a probe has read it.
  auto listed = httpDo(h.port, "GET", "/api/printers/status");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "[{\"printerId\":\"" + kitchen.printerID() +
                             "\",\"state\":\"unknown\",\"detail\":\"\",\"checkedAt\":null},"
                             "{\"printerId\":\"Bar_USB\",\"state\":\"unknown\",\"detail\":\"\",\"checkedAt\":null}]\n");

  WsClient ws(h.port, "http://127.0.0.1:" + std::to_string(h.port));
  // Messages are read in the order sent, so the greeting has to be taken off first or it would be
  // mistaken for the first status change.
  auto greeting = ws.read();
  ASSERT_TRUE(greeting);
  EXPECT_THAT(*greeting, HasSubstr("sse:connection-status"));
  h.printers->ProbeStatus(kitchen.printerID());
  auto ready = ws.read();
  ASSERT_TRUE(ready);
  EXPECT_THAT(*ready,
              MatchesRegex("\\{\"type\":\"printer:status\",\"data\":\\{\"printerId\":\"" + kitchen.printerID() +
                           "\",\"state\":\"ready\",\"detail\":\"\",\"checkedAt\":\"20[0-9-]{8}T[0-9:]{8}Z\"\\}\\}"));
  // The same reading again is no change: the next message is the other printer's.
  h.printers->ProbeStatus(kitchen.printerID());
  // Silence is hard to test, so a second printer's change marks the spot: a repeated kitchen
  // message would arrive ahead of this one and fail the check.
  h.printers->ProbeStatus("Bar_USB");
  auto cover = ws.read();
  ASSERT_TRUE(cover);
  EXPECT_THAT(*cover, HasSubstr("\"printerId\":\"Bar_USB\",\"state\":\"cover-open\",\"detail\":\"cover-open\""));

  listed = httpDo(h.port, "GET", "/api/printers/status");
  EXPECT_THAT(listed.body, HasSubstr("\"printerId\":\"" + kitchen.printerID() + "\",\"state\":\"ready\""));
  EXPECT_THAT(listed.body, HasSubstr("\"printerId\":\"Bar_USB\",\"state\":\"cover-open\""));
  // With both printers probed, no checkedAt may still be null.
  EXPECT_THAT(listed.body, Not(HasSubstr("null")));
}

TEST(PrinterStatusApi, OnlyGetIsAnswered) {
  ServerHarness h;
  auto posted = httpDo(h.port, "POST", "/api/printers/status", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(posted.status, 405);
}

}  // namespace
}  // namespace brivex::test
