// What printers say about themselves: the real-time status answers and automatic status
// blocks of network printers, the spoolers' states, and the status query against test
// printers on loopback that answer with scripted bytes (or never).
#include "printer/printer_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/json.hpp"
#include "printer/printer_service.hpp"
#include "printer/tcp_printer.hpp"
#include "support/captured_log.hpp"
#include "support/fake_spooler.hpp"
#include "support/printer_listener.hpp"
#include "support/wait_until.hpp"

namespace brivex::printer {
namespace {

using namespace std::chrono_literals;
using test::PrinterListener;

// Turns a state into the word used in the case tables, so a failed comparison prints words.
std::string name(PrinterState s) { return std::string(stateName(s)); }

// The three bytes are the answers about the printer, the cause of being offline, and the paper, in
// that order. Besides single states, the table fixes which one wins when several are reported.
TEST(StatusAnswers, EachAnswerGivesItsState) {
  struct Case {
    std::uint8_t printer, offlineCause, paper;
    std::string state;
    std::string detail;
  };
  // 0x12 has only the fixed bits of an answer set and reports nothing. The rest adds to it: 0x1A
  // is 0x12 plus 0x08, offline; in the second answer 0x04 is the cover, 0x20 a stop by paper end
  // and 0x40 an error; in the third 0x0C is near end and 0x60 is paper end. So {0x1A, 0x36, 0x72}
  // reports cover and paper together, and the cover wins.
  const std::vector<Case> cases = {
      {0x12, 0x12, 0x12, "ready", ""},
      {0x16, 0x12, 0x12, "ready", ""},                          // drawer pin only
      {0x12, 0x12, 0x1E, "paper-low", "paper near end"},        // near end, both bits
      {0x12, 0x12, 0x16, "paper-low", "paper near end"},        // near end, one bit
      {0x1A, 0x12, 0x12, "offline", "offline"},                 // offline, no cause given
      {0x1A, 0x16, 0x12, "cover-open", "cover open"},           // offline because the cover is open
      {0x1A, 0x32, 0x72, "paper-out", "paper end"},             // stopped by paper end
      {0x1A, 0x32, 0x12, "paper-out", "stopped by paper end"},  // paper end said by n=2 alone
      {0x1A, 0x52, 0x12, "error", "error"},                     // error
      {0x1A, 0x36, 0x72, "cover-open", "cover open"},           // cover open and paper out
      {0x12, 0x12, 0x7E, "paper-out", "paper end"},             // paper out beats paper low
      {0x1A, 0x52, 0x1E, "error", "error"},                     // error beats paper low
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.printer) << " " << int(c.offlineCause) << " " << int(c.paper));
    auto r = readingFromAnswers(c.printer, c.offlineCause, c.paper);
    EXPECT_EQ(name(r.state), c.state);
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST(StatusAnswers, OnlyBytesOfTheAnswerFormAreAnswers) {
  // 0xx1xx10 is an answer; 0xx1xx00 starts a status block; everything else is neither.
  int answers = 0, blocks = 0;
  for (int b = 0; b < 256; ++b) {
    // Bits 7, 4, 1 and 0 are fixed and the other four are free, which gives the 16 answers counted
    // below. A block start differs only in bit 1, so the two forms never overlap.
    const bool answer = (b & 0x80) == 0 && (b & 0x10) && (b & 0x02) && !(b & 0x01);
    const bool block = (b & 0x80) == 0 && (b & 0x10) && !(b & 0x02) && !(b & 0x01);
    EXPECT_EQ(isStatusAnswer(static_cast<std::uint8_t>(b)), answer) << b;
    EXPECT_EQ(isStatusBlockStart(static_cast<std::uint8_t>(b)), block) << b;
    answers += answer;
    blocks += block;
  }
  EXPECT_EQ(answers, 16);
  EXPECT_EQ(blocks, 16);
}

// Bytes arrive from the network in pieces of any size, so the parser must carry a half-read block
// from one feed to the next. The 12-byte stream is split at each of its 13 possible places, the
// two with an empty piece included.
TEST(StatusBytesParser, PicksAnswersAndBlocksOutOfAnyCut) {
  // Garbage, an automatic status block (cover open), then the three answers (paper out),
  // with garbage between them.
  const std::string stream =
      std::string("\xff\x00\x01", 3) + std::string("\x30\x00\x00\x00", 4) + std::string("\x1a\x80\x32\x41\x72", 5);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    StatusBytes bytes;
    bytes.feed(std::string_view(stream).substr(0, cut));
    bytes.feed(std::string_view(stream).substr(cut));
    ASSERT_EQ(bytes.answers().size(), 3u);
    EXPECT_EQ(bytes.answers()[0], 0x1A);
    EXPECT_EQ(bytes.answers()[1], 0x32);
    EXPECT_EQ(bytes.answers()[2], 0x72);
    ASSERT_TRUE(bytes.lastBlock());
    EXPECT_EQ(name(readingFromStatusBlock(*bytes.lastBlock()).state), "cover-open");
    // The block says cover open and the answers say paper out: once all three answers are there,
    // they decide the reading.
    EXPECT_EQ(name(bytes.reading()->state), "paper-out");
  }
}

TEST(StatusBytesParser, ABlockAloneGivesTheReadingAndNothingGivesNone) {
  StatusBytes none;
  // The letter r is 0x72, which has the form of an answer, so this also shows that one such byte
  // without the other two gives no reading.
  none.feed("garbage\x01\x80");
  EXPECT_FALSE(none.reading());

  struct Case {
    std::array<std::uint8_t, 4> block;
    std::string state;
  };
  // The first byte is 0x10 plus flags: 0x08 offline, 0x20 cover open. An error is read from the
  // second byte, paper end (0x0C) and near end (0x03) from the third.
  for (const Case& c : std::vector<Case>{{{0x10, 0x00, 0x00, 0x00}, "ready"},
                                         {{0x18, 0x00, 0x00, 0x00}, "offline"},
                                         {{0x30, 0x00, 0x00, 0x00}, "cover-open"},
                                         {{0x10, 0x00, 0x0C, 0x00}, "paper-out"},
                                         {{0x10, 0x00, 0x03, 0x00}, "paper-low"},
                                         {{0x10, 0x20, 0x00, 0x00}, "error"}}) {
    StatusBytes bytes;
    // The length is passed because the block contains zero bytes, at which a C string would end.
    bytes.feed(std::string_view(reinterpret_cast<const char*>(c.block.data()), 4));
    ASSERT_TRUE(bytes.reading());
    EXPECT_EQ(name(bytes.reading()->state), c.state);
  }
}

TEST(StatusBytesParser, KeepsOnlyWhatItNeedsHoweverMuchThePrinterRepeats) {
  // The three answers (paper out), then a printer that repeats its status byte and its
  // status block for a whole long job: the first answers count, the newest block stays.
  StatusBytes bytes;
  bytes.feed(std::string("\x1a\x32\x72", 3));
  // 0x12 has the form of an answer and 0x10 starts a block, so all of this is valid status and
  // none of it can be dropped as garbage.
  const std::string chatter = std::string(64 * 1024, '\x12') + std::string("\x10\x00\x00\x00", 4);
  for (int i = 0; i < 256; ++i) bytes.feed(chatter);  // 16 MiB
  // Sent last, with a state different from the repeated block, to show that a newer block replaces
  // the older one.
  bytes.feed(std::string("\x30\x00\x00\x00", 4));
  EXPECT_EQ(bytes.answers().size(), StatusBytes::kQueriesAsked);
  EXPECT_LE(bytes.answers().capacity(), 2 * StatusBytes::kQueriesAsked) << "no growth with what the printer sends";
  // The paper-out answers came first; the thousands of "ready" bytes after them must not push them
  // out.
  EXPECT_EQ(name(bytes.reading()->state), "paper-out");
  EXPECT_EQ(name(readingFromStatusBlock(*bytes.lastBlock()).state), "cover-open");
}

// The numbers are IPP printer states: 3 idle, 4 processing, 5 stopped. Reasons lose their -report,
// -warning or -error ending before they are matched as whole keywords, so "media-low-report" gives
// "media-low" but "media-emptyish" matches nothing. A known cause beats the bare stop: state 5
// with "media-empty-error" is paper-out, not offline.
TEST(SpoolerStates, CupsStateAndReasonsMapToStates) {
  struct Case {
    int printerState;
    std::vector<std::string> reasons;
    std::string state;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {3, {"none"}, "ready", ""},
      {4, {}, "ready", ""},
      {3, {"media-low-report"}, "paper-low", "media-low"},
      {3, {"media-empty-error"}, "paper-out", "media-empty"},
      {4, {"media-empty"}, "paper-out", "media-empty"},
      {3, {"media-needed-warning"}, "paper-out", "media-needed"},
      {3, {"cover-open-warning"}, "cover-open", "cover-open"},
      {3, {"door-open"}, "cover-open", "door-open"},
      {3, {"offline-report"}, "offline", "offline"},
      {5, {"paused"}, "offline", "queue stopped"},
      {5, {"none"}, "offline", "queue stopped"},
      {5, {"media-empty-error", "paused"}, "paper-out", "media-empty"},
      {3, {"media-jam-error"}, "error", "media-jam"},
      {3, {"media-low-report", "cover-open-error"}, "cover-open", "cover-open"},
      {3, {"toner-low-report", "marker-supply-low-warning"}, "ready", ""},
      {3, {"media-emptyish"}, "ready", ""},  // a keyword, not a prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reasons) + " state " + std::to_string(c.printerState));
    auto r = readingFromCups(c.printerState, c.reasons);
    EXPECT_EQ(name(r.state), c.state);
    EXPECT_EQ(r.detail, c.detail);
  }
}

// Several bits can be set at once, and the table fixes their order: 0x50 is 0x10 plus 0x40 and
// gives the more exact "paper out", 0x82 is offline plus error and gives the error, and 0x400090
// is door, offline and paper out together and gives the door.
TEST(SpoolerStates, WindowsStatusBitsMapToStates) {
  struct Case {
    std::uint32_t status;
    std::string state;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {0x0, "ready", ""},
      {0x400, "ready", ""},  // printing
      {0x10, "paper-out", "paper out"},
      {0x40, "paper-out", "paper problem"},
      {0x50, "paper-out", "paper out"},
      {0x400000, "cover-open", "door open"},
      {0x80, "offline", "offline"},
      {0x1, "offline", "queue paused"},
      {0x2, "error", "error"},
      {0x8, "error", "paper jam"},
      {0x82, "error", "error"},  // offline because of an error: the error
      {0x400090, "cover-open", "door open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto r = readingFromWindowsStatus(c.status);
    EXPECT_EQ(name(r.state), c.state);
    EXPECT_EQ(r.detail, c.detail);
  }
}

// The record must survive a round trip through JSON. A printer that was never checked still has
// all its keys: detail is an empty string and checkedAt is null, not left out.
TEST(PrinterStatusRecord, WritesAndReadsItsJson) {
  PrinterStatus s{"network_10.0.0.5_9100", PrinterState::PaperOut, "paper end", "2026-12-16T07:00:00Z"};
  const std::string text = json::marshal(s);
  EXPECT_EQ(text,
            "{\"printerId\":\"network_10.0.0.5_9100\",\"state\":\"paper-out\",\"detail\":\"paper end\","
            "\"checkedAt\":\"2026-12-16T07:00:00Z\"}");
  auto back = json::unmarshal<PrinterStatus>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_EQ(json::marshal(PrinterStatus{"p", PrinterState::Unknown, "", std::nullopt}),
            "{\"printerId\":\"p\",\"state\":\"unknown\",\"detail\":\"\",\"checkedAt\":null}");
}

// ---- the query against printers on loopback ----

PrinterListener::Options answering(std::map<std::uint8_t, std::string> answers) {
  // Keys are the numbers of the queries: 1 for the printer, 2 for the offline cause, 4 for the
  // paper. A query without a key gets no answer.
  PrinterListener::Options o;
  o.statusAnswers = std::move(answers);
  return o;
}

// A reading needs all three answers. Garbage around them is passed over, but garbage alone or two
// answers of three give "unknown", which is still a successful result and not an error.
TEST(NetworkStatusQuery, ScriptedAnswersGiveTheirStates) {
  struct Case {
    std::string what;
    std::map<std::uint8_t, std::string> answers;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"ready", {{1, "\x12"}, {2, "\x12"}, {4, "\x12"}}, "ready"},
      {"paper out", {{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}}, "paper-out"},
      {"cover open", {{1, "\x1a"}, {2, "\x16"}, {4, "\x12"}}, "cover-open"},
      {"offline", {{1, "\x1a"}, {2, "\x12"}, {4, "\x12"}}, "offline"},
      {"paper low", {{1, "\x12"}, {2, "\x12"}, {4, "\x1e"}}, "paper-low"},
      {"garbage around the answers", {{1, "\xff\x12"}, {2, "\x01\x12"}, {4, "\x80\x1e\x00"}}, "paper-low"},
      {"garbage only", {{1, "\xff"}, {2, "\x01"}, {4, "\x80"}}, "unknown"},
      {"two answers of three", {{1, "\x12"}, {2, "\x12"}}, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrinterListener printer(answering(c.answers));
    // 2s bounds the connection and 300ms the wait for answers; the cases with missing answers wait
    // that long.
    auto r = queryNetworkStatus(printer.address(), printer.port(), 2s, 300ms);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(name(r->state), c.state);
    // The connection carried the queries and nothing else.
    ASSERT_TRUE(printer.waitForJobs(1, 5s));
    // The listener records what arrives on a connection as a job, so here the "job" is the query
    // bytes themselves.
    EXPECT_EQ(printer.jobs()[0], std::string(kStatusQueries));
  }
}

// Some printers send a status block unasked as soon as a connection opens. The block here says
// cover open and the answers say ready, so "ready" shows that the block was neither counted as an
// answer nor preferred to them.
TEST(NetworkStatusQuery, AStatusBlockOnConnectDoesNotPassForAnAnswer) {
  auto options = answering({{1, "\x12"}, {2, "\x12"}, {4, "\x12"}});
  options.greeting = std::string("\x30\x00\x00\x00", 4);  // automatic status: cover open
  PrinterListener printer(options);
  auto r = queryNetworkStatus(printer.address(), printer.port(), 2s, 300ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(name(r->state), "ready");
}

TEST(NetworkStatusQuery, APrinterThatNeverAnswersIsUnknownAfterTheAnswerTime) {
  PrinterListener printer;  // reads, never writes
  const auto started = std::chrono::steady_clock::now();
  auto r = queryNetworkStatus(printer.address(), printer.port(), 2s, 200ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(name(r->state), "unknown");
  EXPECT_EQ(r->detail, "no answer to the status query");
  // Only the lower bound is checked, so a slow machine cannot fail the test; an early return would
  // mean that the answer time was not given in full.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

// Unlike silence, a refused connection gives no reading at all but an error. The service turns
// such a failure into "offline", as a later test shows.
TEST(NetworkStatusQuery, ARefusedConnectionIsAnError) {
  PrinterListener printer(PrinterListener::Mode::Refuse);
  auto r = queryNetworkStatus(printer.address(), printer.port(), 2s, 200ms);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), testing::StartsWith("failed to connect to printer: dial tcp 127.0.0.1:"));
}

// ---- the query before a job, and what a printer says during one ----

const std::map<std::uint8_t, std::string> kReadyAnswers = {{1, "\x12"}, {2, "\x12"}, {4, "\x12"}};
// The printer is offline (0x1a), stopped by paper end (0x32), and its paper sensor reports the end
// (0x72).
const std::map<std::uint8_t, std::string> kPaperOutAnswers = {{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}};

// status carries both ways: queryFirst, when set, asks the printer before the job and bounds the
// wait, while answered and reading are filled in by the call. It may be null when the caller wants
// no status.
Result<void> sendJob(const PrinterListener& printer, std::string_view job, NetworkJobStatus* status) {
  return sendToNetworkPrinter(printer.address(), printer.port(), job, 2s, 5s, 2s, status);
}

TEST(JobStatusQuery, AReadyPrinterGetsTheQueriesThenTheJobUnchanged) {
  PrinterListener printer(answering(kReadyAnswers));
  NetworkJobStatus status;
  status.queryFirst = 300ms;
  const std::string job = "\x1b@Table 4\n\x1dV\x00";
  ASSERT_TRUE(sendJob(printer, job, &status));
  EXPECT_TRUE(status.answered);
  ASSERT_TRUE(status.reading);
  EXPECT_EQ(name(status.reading->state), "ready");
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  // Queries and job share one connection, so the listener sees a single stream with the queries in
  // front.
  EXPECT_EQ(printer.jobs()[0], std::string(kStatusQueries) + job);
}

// Paper-out, cover-open, offline and error each stop the job before its first byte. The caller can
// tell this from a network failure by the code printer_not_ready, and the message names the state
// and its detail.
TEST(JobStatusQuery, APrinterThatCannotPrintGetsNothingOfTheJob) {
  struct Case {
    std::map<std::uint8_t, std::string> answers;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {kPaperOutAnswers, "printer cannot print: paper-out (paper end)"},
           {{{1, "\x1a"}, {2, "\x16"}, {4, "\x12"}}, "printer cannot print: cover-open (cover open)"},
           {{{1, "\x1a"}, {2, "\x12"}, {4, "\x12"}}, "printer cannot print: offline (offline)"},
           {{{1, "\x1a"}, {2, "\x52"}, {4, "\x12"}}, "printer cannot print: error (error)"},
       }) {
    SCOPED_TRACE(c.message);
    PrinterListener printer(answering(c.answers));
    NetworkJobStatus status;
    status.queryFirst = 300ms;
    auto sent = sendJob(printer, "\x1b@Table 4\n", &status);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().is(errc::printer_not_ready));
    EXPECT_EQ(sent.error().message(), c.message);
    ASSERT_TRUE(printer.waitForJobs(1, 5s));
    EXPECT_EQ(printer.jobs()[0], std::string(kStatusQueries)) << "the queries and nothing else";
  }
}

// Paper-low is a warning: the reading is passed on to the caller, but the job still goes out.
TEST(JobStatusQuery, PaperLowPrints) {
  PrinterListener printer(answering({{1, "\x12"}, {2, "\x12"}, {4, "\x1e"}}));
  NetworkJobStatus status;
  status.queryFirst = 300ms;
  ASSERT_TRUE(sendJob(printer, "ticket", &status));
  EXPECT_EQ(name(status.reading->state), "paper-low");
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  EXPECT_EQ(printer.jobs()[0], std::string(kStatusQueries) + "ticket");
}

// Silence must not hold a job back, since a printer may print without ever answering. After the
// 300ms the job follows, with answered false and no reading to act on.
TEST(JobStatusQuery, APrinterThatStopsAnsweringStillGetsItsJobAfterTheWait) {
  PrinterListener printer;  // never answers
  NetworkJobStatus status;
  status.queryFirst = 300ms;
  ASSERT_TRUE(sendJob(printer, "ticket", &status));
  EXPECT_FALSE(status.answered);
  EXPECT_FALSE(status.reading);
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  EXPECT_EQ(printer.jobs()[0], std::string(kStatusQueries) + "ticket");
}

// queryFirst is left unset, so the connection carries the ticket alone, even to a printer that
// would have refused it.
TEST(JobStatusQuery, WithoutTheQueryTheJobIsSentAsItIs) {
  PrinterListener printer(answering(kPaperOutAnswers));  // would say paper out, if asked
  NetworkJobStatus status;
  ASSERT_TRUE(sendJob(printer, "ticket", &status));
  EXPECT_FALSE(status.answered);
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  EXPECT_EQ(printer.jobs()[0], "ticket");
}

// The printer talks while the job is still being sent. The later block replaces the greeting's
// "ready", and paper end reported at that point changes the reading but does not fail the job.
TEST(JobStatusDuringTheJob, StatusBytesSentWhileTheJobGoesInAreReadAndKept) {
  PrinterListener::Options options;
  options.greeting = std::string("\x10\x00\x00\x00", 4);  // on connect: ready
  options.midJobAfterBytes = 100 * 1024;                  // then, mid-job: paper end
  // The block (0x0c in its third byte, paper end) is followed by 64 KiB of zeros. Zeros lack bit
  // 4, so they are neither answers nor block starts and must leave the reading alone.
  options.midJobBytes = std::string("\x10\x00\x0c\x00", 4) + std::string(64 * 1024, '\x00');
  PrinterListener printer(options);
  // At 1 MiB, 924 KiB are still to come when the listener passes its 100 KiB mark, so the status
  // arrives in the middle of the job.
  const std::string job(1024 * 1024, 'x');
  NetworkJobStatus status;
  ASSERT_TRUE(sendJob(printer, job, &status));
  ASSERT_TRUE(status.reading);
  EXPECT_EQ(name(status.reading->state), "paper-out");
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  EXPECT_EQ(printer.jobs()[0].size(), job.size());
}

// The listener resets the connection after 1000 bytes of a 4 MiB job, so the failure falls in the
// sending, not in the connecting, and the message must say so.
TEST(JobStatusDuringTheJob, AResetPartWayIsASendFailure) {
  PrinterListener::Options options;
  options.mode = PrinterListener::Mode::CloseEarly;
  options.closeAfterBytes = 1000;
  options.resetOnClose = true;
  PrinterListener printer(options);
  auto sent = sendJob(printer, std::string(4 * 1024 * 1024, 'x'), nullptr);
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().message(), testing::StartsWith("failed to send data to printer: "));
}

// ---- the printer service: status from jobs and probes ----

struct StatusEvents {
  // Guards seen: the watcher reports from its own thread while the test polls states().
  std::mutex mu;
  std::vector<PrinterStatus> seen;
  // The returned function points to this object, which must therefore outlive each report made to
  // it.
  Service::StatusListener listener() {
    return [this](const PrinterStatus& s) {
      std::lock_guard lock(mu);
      seen.push_back(s);
    };
  }
  // Gives the reports so far as "printerID state", in the order they came, copied under the lock.
  std::vector<std::string> states() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.PrinterID + " " + name(s.State));
    return out;
  }
};

// The probe's answer is what makes the service ask before the jobs that follow. Reports come only
// on a change: the probe gives "ready", the first job reads "ready" again and adds nothing, and
// the second job's own query gives "paper-out" without another probe.
TEST(ServiceStatus, APrinterThatAnsweredIsAskedBeforeEachJobAndRefusedWhenOutOfPaper) {
  test::CapturedLog log;
  PrinterListener printer(answering(kReadyAnswers));
  Service service;
  StatusEvents events;
  service.AddStatusListener(events.listener());
  EXPECT_EQ(name(service.ProbeStatus(printer.printerID()).state), "ready");
  ASSERT_TRUE(service.PrintRaw(printer.printerID(), "ticket 1"));
  // The probe used a connection of its own and counts as the first job, so the ticket is the
  // second.
  ASSERT_TRUE(printer.waitForJobs(2, 5s));
  EXPECT_EQ(printer.jobs()[1], std::string(kStatusQueries) + "ticket 1");

  printer.setStatusAnswers(kPaperOutAnswers);
  auto refused = service.PrintRaw(printer.printerID(), "ticket 2");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(errc::printer_not_ready));
  EXPECT_EQ(service.PrinterStatuses({printer.printerID()})[0].State, PrinterState::PaperOut);
  EXPECT_THAT(events.states(),
              testing::ElementsAre(printer.printerID() + " ready", printer.printerID() + " paper-out"));
  EXPECT_THAT(log.matching("status: paper-out"),
              testing::ElementsAre("Printer " + printer.printerID() + " status: paper-out (paper end)"));
  ASSERT_TRUE(printer.waitForJobs(3, 5s));
  EXPECT_EQ(printer.jobs()[2], std::string(kStatusQueries)) << "nothing of the ticket";
}

// No probe has run, so the service does not know whether this printer answers and sends the jobs
// without queries. They teach it nothing about the status either, which stays unknown.
TEST(ServiceStatus, APrinterThatNeverAnsweredGetsItsJobsAsTheyAreWithNoWait) {
  PrinterListener printer(answering(kPaperOutAnswers));  // would answer, but was never asked
  Service service;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(service.PrintRaw(printer.printerID(), "ticket " + std::to_string(i)));
  ASSERT_TRUE(printer.waitForJobs(3, 5s));
  EXPECT_THAT(printer.jobs(), testing::ElementsAre("ticket 0", "ticket 1", "ticket 2"));
  EXPECT_EQ(service.PrinterStatuses({printer.printerID()})[0].State, PrinterState::Unknown);
}

// A network ID is probed over TCP and any other ID through the spooler, here a fake one that
// reports an open cover. Both kinds must go through the same change detection.
TEST(ServiceStatus, TheWatcherProbesNetworkAndSpoolerPrintersAndReportsChangesOnce) {
  PrinterListener network(answering(kReadyAnswers));
  test::FakeSpooler spooler;
  spooler.reportStatus({PrinterState::CoverOpen, "cover-open"});
  ServiceOptions options;
  options.Spooler = spooler.spooler();
  options.StatusSchedule.firstProbe = 10ms;
  options.StatusSchedule.idleInterval = 20ms;
  Service service(options);
  StatusEvents events;
  service.AddStatusListener(events.listener());
  service.StartStatusWatch([&] { return std::vector<std::string>{network.printerID(), "Kitchen_USB"}; });
  ASSERT_TRUE(test::waitUntil([&] { return events.states().size() >= 2; }, 5s));
  // Several probes later, still one report each.
  ASSERT_TRUE(network.waitForJobs(3, 5s));
  service.StopStatusWatch();
  // The order is left open, because either printer may be the first to have its status read.
  EXPECT_THAT(events.states(), testing::UnorderedElementsAre(network.printerID() + " ready", "Kitchen_USB cover-open"));
  auto listed = service.PrinterStatuses({"Kitchen_USB", network.printerID(), "never_watched"});
  EXPECT_EQ(listed[0].Detail, "cover-open");
  EXPECT_TRUE(listed[1].CheckedAt);
  EXPECT_FALSE(listed[2].CheckedAt);
  for (const auto& probe : network.jobs()) EXPECT_EQ(probe, std::string(kStatusQueries));
}

// The schedule is cut to 1ms so that many rounds pass quickly. The test counts rounds by the
// printer that answers, since time alone would not show that the watcher was still running.
TEST(ServiceStatus, AnUnreachablePrinterIsOfflineAndSilentOnesAreLeftAloneAfterThreeProbes) {
  PrinterListener refusing(PrinterListener::Mode::Refuse);
  PrinterListener silent;                            // connects, never answers
  PrinterListener marker(answering(kReadyAnswers));  // probed all along: the watcher's pace
  ServiceOptions options;
  options.Spooler = test::FakeSpooler::none();
  options.StatusSchedule.firstProbe = 1ms;
  options.StatusSchedule.idleInterval = 1ms;
  options.StatusProbeAnswerWait = 20ms;
  Service service(options);
  StatusEvents events;
  service.AddStatusListener(events.listener());
  service.StartStatusWatch([&] {
    return std::vector<std::string>{refusing.printerID(), silent.printerID(), marker.printerID()};
  });
  ASSERT_TRUE(silent.waitForJobs(3, 5s));
  // Twenty more rounds of the watcher: the silent printer is not probed again.
  const std::size_t rounds = marker.jobs().size();
  // Twenty more probes of the answering printer pass here; a silent printer still on the schedule
  // would have been probed among them.
  ASSERT_TRUE(marker.waitForJobs(rounds + 20, 10s));
  service.StopStatusWatch();
  EXPECT_EQ(silent.jobs().size(), 3u);
  // Failed or unanswered probes are reported once per change as well. The silent printer's first
  // reading counts as a change, even though an unchecked printer is already listed as unknown.
  EXPECT_THAT(events.states(),
              testing::UnorderedElementsAre(refusing.printerID() + " offline", silent.printerID() + " unknown",
                                            marker.printerID() + " ready"));
  // Its next job brings the probing back.
  ASSERT_TRUE(service.PrintRaw(silent.printerID(), "ticket"));
  service.StartStatusWatch([&] { return std::vector<std::string>{silent.printerID()}; });
  // Three probes and the ticket make four connections, so the fifth can only be a new probe.
  EXPECT_TRUE(silent.waitForJobs(5, 5s));
  service.StopStatusWatch();
}

// Many printers serve one connection at a time. A job that comes while our own probe of
// such a printer is open (it never answers, so the probe waits its whole answer time)
// waits for the probe to end and prints: the probe never makes it fail.
TEST(ServiceStatus, AJobDuringAProbeOfAOneConnectionPrinterWaitsForTheProbeAndPrints) {
  PrinterListener printer(PrinterListener::Options{.oneAtATime = true});
  ServiceOptions options;
  options.Spooler = test::FakeSpooler::none();
  // No longer than the probe's answer wait, so a job that tried to connect during the probe,
  // instead of waiting for it, could run out of time.
  options.ConnectTimeout = 300ms;
  options.StatusProbeAnswerWait = 300ms;
  Service service(options);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::size_t before = printer.connectionCount();
    std::thread probe([&] { service.ProbeStatus(printer.printerID()); });
    // The job must start only after the probe has its connection; otherwise the two would not
    // overlap and the test would prove nothing.
    ASSERT_TRUE(printer.waitForConnections(before + 1, 5s)) << "the probe is open";
    auto printed = service.PrintRaw(printer.printerID(), "ticket " + std::to_string(i));
    probe.join();
    EXPECT_TRUE(printed) << printed.error().message();
  }
  // Three rounds of one probe and one ticket make six. The printer never answers, so the tickets
  // carry no queries in front and can be told from the probes by comparing whole contents.
  ASSERT_TRUE(printer.waitForJobs(6, 5s));
  std::vector<std::string> tickets;
  for (const auto& job : printer.jobs()) {
    if (job != std::string(kStatusQueries)) tickets.push_back(job);
  }
  EXPECT_THAT(tickets, testing::ElementsAre("ticket 0", "ticket 1", "ticket 2"));
  // A printer busy with our own connection must not be recorded as unreachable.
  EXPECT_NE(service.PrinterStatuses({printer.printerID()})[0].State, PrinterState::Offline);
}

// No probe opens while a job to that printer is under way, however the watcher's round
// meets the job: a round is taken one printer at a time, each looked at just before its
// probe. Here a silent held printer makes every round long, and each job to a slow,
// one-connection printer starts while a round is under way.
TEST(ServiceStatus, NoProbeOpensWhileAJobToThatPrinterIsUnderWay) {
  PrinterListener silent(PrinterListener::Options{.address = "127.0.0.1"});
  // Serves one connection at a time and reads 1 KiB per 10ms, so a probe opened during a job would
  // find the printer taken for a good part of a second. It answers queries, so the watcher does
  // not give up on it.
  PrinterListener slow(PrinterListener::Options{.mode = PrinterListener::Mode::SlowRead,
                                                .address = "127.0.0.2",
                                                .statusAnswers = kReadyAnswers,
                                                .readChunk = 1024,
                                                .readInterval = 10ms,
                                                .oneAtATime = true});
  ServiceOptions options;
  options.Spooler = test::FakeSpooler::none();
  options.ConnectTimeout = 300ms;
  // Well above the 0.3 s that a job takes, so slow reading alone does not fail a print.
  options.WriteTimeout = 20s;
  options.StatusSchedule.firstProbe = 150ms;
  // About half the length of a job, so a probe of the slow printer falls due while its job is
  // still running.
  options.StatusSchedule.idleInterval = 150ms;
  // Makes the silent printer due again almost at once, and each probe of it then lasts the full
  // 100ms answer wait; the watcher is thus nearly always inside a round when a job starts.
  options.StatusSchedule.heldInterval = 1ms;
  options.StatusProbeAnswerWait = 100ms;
  Service service(options);
  StatusEvents events;
  service.AddStatusListener(events.listener());
  // Being held keeps the silent printer on the schedule; otherwise it would be given up after
  // three unanswered probes and the rounds would become short.
  service.SetHeldPrinters({silent.printerID()});
  service.StartStatusWatch([&] { return std::vector<std::string>{silent.printerID(), slow.printerID()}; });
  ASSERT_TRUE(test::waitUntil([&] { return slow.connectionCount() >= 1; }, 5s)) << "the slow printer is probed";
  const std::string job(30 * 1024, 'x');  // about 0.3 s at 1 KiB per 10 ms
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Start the job as a probe of the silent printer, early in a round, opens.
    ASSERT_TRUE(silent.waitForConnections(silent.connectionCount() + 1, 5s));
    auto printed = service.PrintRaw(slow.printerID(), job);
    EXPECT_TRUE(printed) << printed.error().message();
  }
  service.StopStatusWatch();
  // A probe that met the busy printer and failed to connect would have been reported as offline.
  EXPECT_THAT(events.states(), testing::Not(testing::Contains(slow.printerID() + " offline")));
  std::size_t tickets = 0;
  // A job may have the status queries in front, so only its end is compared. Probes hold the
  // queries alone and add nothing, which leaves one count for each of the five jobs.
  for (const auto& received : slow.jobs()) tickets += received.ends_with(job);
  EXPECT_EQ(tickets, 5u);
}

}  // namespace
}  // namespace brivex::printer
