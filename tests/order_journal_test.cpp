/*
 * Tests that the order store brings its passes and its list back from the journal file after a
 * restart, and what it does when that file is cut, altered, unwritable or unreadable. A restart is
 * played by destroying one store and opening another on the same path. The fixture hands its
 * stores a manual clock and callbacks that gather write errors and count recoveries, and these add
 * up over the stores a test opens. Results are compared as short strings, next to the captured
 * log, which has to exist before the store whose messages it should hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/file_util.hpp"
#include "order/order_store.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/no_file_override.hpp"
#include "support/order_text.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/real_part.hpp"
#include "support/resource_limit.hpp"

namespace brivex::order {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::describePasses;
using test::makeOrderJson;
using test::orderFrom;
using test::TempDir;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::SizeIs;

Order order(const std::string& id, std::int64_t number) { return orderFrom(makeOrderJson(id, number, "INPROGRESS")); }

// A file that cannot be read gives an empty string, the same as an empty file, so tests that
// depend on the content read it while the permissions allow it.
std::string text(const std::string& path) {
  auto content = readFile(path);
  return content ? *content : std::string();
}

void writeText(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// An order without prints gives just "b queued"; each print adds a part such as "
// kitchen:staff=printed". Attempts, errors and times are left out, so a test of those must check
// the fields.
std::vector<std::string> describeList(const std::vector<OrderSummary>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) {
    std::string s = o.ID + " " + o.State;
    for (const auto& p : o.Prints) s += " " + p.PrinterID + ":" + p.Purpose + "=" + p.State;
    out.push_back(s);
  }
  return out;
}

class OrderStoreTest : public testing::Test {
 protected:
  // The options hold a pointer to the fixture's clock and callbacks that capture the fixture, so a
  // store made with them must not outlive it.
  OrderStoreOptions options() {
    OrderStoreOptions o;
    o.clock = &clock;
    o.onWriteError = [this](const Error& e) { errors.push_back(e.message()); };
    o.onWriteRecovered = [this] { ++recoveries; };
    return o;
  }
  std::unique_ptr<OrderStore> open(const std::string& path) { return std::make_unique<OrderStore>(path, options()); }
  std::unique_ptr<OrderStore> open() { return open(dir.file(kJournalFileName)); }

  TempDir dir;
  test::ManualClock clock;
  std::vector<std::string> errors;
  int recoveries = 0;
};

/// The operations of a small but complete history, one step at a time: what the cut
/// test replays.
std::vector<std::function<void(OrderStore&)>> history() {
  // The steps look up their pass through pending() instead of keeping it, so the list, or any
  // first part of it, can be replayed on a fresh store. The indexes depend on what the earlier
  // steps left: inserting or moving a step can shift them.
  return {
      [](OrderStore& j) { j.queued(order("a", 1)); },
      [](OrderStore& j) { j.queued(order("b", 2)); },
      [](OrderStore& j) {
        auto runs = j.pending();
        j.printed(runs[0], {"kitchen", "staff", 0}, true, 1, "");
      },
      [](OrderStore& j) {
        auto runs = j.pending();
        j.printed(runs[0], {"front", "receipt", 0}, false, 4, "connection refused");
      },
      [](OrderStore& j) { j.finished(j.pending()[0]); },
      [](OrderStore& j) { j.queued(order("c", 3)); },
      [](OrderStore& j) { (void)j.reprint("a", "front", "receipt"); },
      [](OrderStore& j) {
        // "a" has ended and its reprint was queued last, so pending() is now "b", "c", "a": index
        // 0 is "b", and the next step's index 1 is "c".
        j.printed(j.pending()[0], {"kitchen", "staff", 0}, true, 2, "");
      },
      [](OrderStore& j) { j.cleared({j.pending()[1]}); },
  };
}

TEST_F(OrderStoreTest, RestartQueuesTheUnfinishedPassesInOrderWithTheirMissingPrints) {
  {
    auto j = open();
    for (auto& step : history()) step(*j);
  }
  CapturedLog log;
  auto j = open();
  // "a" ended (its reprint is open), "b" printed its staff ticket, "c" was cleared.
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("b#0 kitchen:staff=ok", "a#1[front/receipt]"));
  auto pending = j->pending();
  EXPECT_EQ(pending[0].order.OrderNum, 2);
  EXPECT_EQ(json::marshal(pending[0].order), json::marshal(order("b", 2)));
  EXPECT_TRUE(pending[1].selects({"front", "receipt", 0}));
  EXPECT_FALSE(pending[1].selects({"kitchen", "staff", 0}));
  // "a" counts as queued again because its reprint is open, yet it keeps the results of its first
  // pass; the cleared "c" is not listed.
  EXPECT_THAT(describeList(j->list(200)),
              ElementsAre("b queued kitchen:staff=printed", "a queued kitchen:staff=printed front:receipt=failed"));
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(OrderStoreTest, OrdersQueuedWithinTheWindowAreRememberedAcrossARestart) {
  {
    auto j = open();
    j->queued(order("early", 1));
    clock.advance(4min);
    j->queued(order("late", 2));
    // With no pass left open, the duplicate found below can only come from the remembered queueing
    // time.
    j->cleared(j->pending());
  }
  clock.advance(90s);
  auto j = open();
  // "late" was queued 90 s ago and "early" 5 min 30 s ago: only "late" is in its window.
  EXPECT_EQ(j->admit(order("late", 2)), Admission::recentDuplicate);
  EXPECT_EQ(j->admit(order("early", 1)), Admission::queued);
  // The new pass is number 1, not 0: the numbering goes on after the restart, even though the
  // first pass was cleared.
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("early#1"));
}

TEST_F(OrderStoreTest, AFileCutAtAnyByteLosesOnlyTheRecordThatWasCut) {
  // Write the history, noting where each step's records end.
  const std::string full = dir.file("full.log");
  // Entry k is the file size after k steps; the leading 0 stands for no step done, so the lookup
  // below also works for a cut at byte 0.
  std::vector<std::size_t> boundaries{0};
  {
    auto j = open(full);
    for (auto& step : history()) {
      step(*j);
      boundaries.push_back(std::filesystem::file_size(full));
    }
  }
  const std::string content = text(full);
  ASSERT_EQ(content.size(), boundaries.back());

  // Thousands of reopenings: on a memory file system when there is one, where a flush
  // costs nothing; what is tested here is the reading.
  std::filesystem::path memoryDir = "/dev/shm";
  std::error_code ec;
  const std::string path = std::filesystem::is_directory(memoryDir, ec)
                               ? (memoryDir / ("brivex-journal-cut-" + std::to_string(::getpid()) + ".log")).string()
                               : dir.file("cut.log");
  // The file may lie outside the fixture's directory, so it is removed here, also if the test is
  // left early.
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove(path); }
  } removeAfter{path};
  for (std::size_t cut = 0; cut <= content.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    writeText(path, std::string_view(content).substr(0, cut));
    // upper_bound finds the first boundary past the cut, and the one before it belongs to the last
    // step kept whole. With boundaries 0, 100, 220, a cut at 150 gives whole = 1 and is torn,
    // since 100 is not 150; a cut at 100 also gives 1 but is not torn. One byte short of a
    // boundary is torn as well.
    const std::size_t whole = std::upper_bound(boundaries.begin(), boundaries.end(), cut) - boundaries.begin() - 1;
    const bool torn = boundaries[whole] != cut;

    // What the steps kept whole make, without any file.
    OrderStore expected("", options());
    auto steps = history();
    for (std::size_t i = 0; i < whole; ++i) steps[i](expected);

    CapturedLog log;
    {
      auto j = open(path);
      EXPECT_EQ(describePasses(j->pending()), describePasses(expected.pending()));
      EXPECT_EQ(describeList(j->list(200)), describeList(expected.list(200)));
      EXPECT_EQ(log.matching("skipped a torn record").size(), torn ? 1u : 0u);
      EXPECT_THAT(log.matching("damaged"), IsEmpty());
      // The next record lands whole after the cut.
      j->queued(order("next", 99));
    }
    // Emptied so that the torn record message of the first opening is not counted. Silence on the
    // second opening shows that "next" was not joined to the remains of the cut record.
    log.clear();
    auto again = open(path);
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(again->pending().back().order.ID, "next");
  }
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(OrderStoreTest, ADamagedRecordInsideTheFileIsSkippedAndTheRestKept) {
  {
    auto j = open();
    j->queued(order("a", 1));
    j->queued(order("b", 2));
    j->queued(order("c", 3));
  }
  std::string content = text(dir.file(kJournalFileName));
  // One past the first newline is where the second record starts. The flip 20 bytes further on
  // moves no line end, so the third record still starts where it did.
  auto second = content.find('\n') + 1;
  content[second + 20] ^= 0x01;  // one flipped bit inside the second record
  writeText(dir.file(kJournalFileName), content);

  CapturedLog log;
  auto j = open();
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("a#0", "c#0"));
  EXPECT_THAT(log.lines(), ElementsAre(testing::HasSubstr("skipped a damaged record on line 2")));
}

TEST_F(OrderStoreTest, AnUnwritableDirectoryIsReportedAndTheJournalGoesOnInMemory) {
  test::NoFileOverride asUser;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Mode bits do not stop a process with enough rights, so the refusal is tried out instead of
  // assumed; before skipping, the mode is put back.
  if (!test::NoFileOverride::cannotWriteIn(dir.path())) {
    ::chmod(dir.path().c_str(), 0755);
    BRIVEX_SKIP_WITHOUT_REAL_PART("cannot make a read-only directory here");
  }
  CapturedLog log;
  auto j = open();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], testing::HasSubstr("Permission denied"));
  EXPECT_FALSE(j->writable());

  auto run = j->queued(order("a", 1));
  j->printed(run, {"kitchen", "staff", 0}, true, 1, "");
  j->queued(order("b", 2));
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("a#0 kitchen:staff=ok", "b#0"));
  EXPECT_THAT(errors, SizeIs(4)) << "the open and each of the three records";
  EXPECT_GE(log.matching("Journal write failed: ").size(), 3u);
  EXPECT_EQ(j->health(), (JournalHealth{false, errors.back()}));

  // Once the directory is writable again the next record brings the whole file up to date.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // This record brings the earlier ones with it: they reached no file when they were made, yet the
  // reopened store below knows both orders and the staff print of "a".
  j->finished(run);
  EXPECT_TRUE(j->writable());
  EXPECT_EQ(log.matching("is written again").size(), 1u);
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(j->health(), JournalHealth{});
  EXPECT_EQ(json::marshal(j->health()), R"({"ok":true})");
  j.reset();
  auto reopened = open();
  EXPECT_THAT(describePasses(reopened->pending()), ElementsAre("b#0"));
  EXPECT_THAT(describeList(reopened->list(200)), ElementsAre("b queued", "a printed kitchen:staff=printed"));
}

TEST_F(OrderStoreTest, AnUnreadableJournalIsNeverOverwritten) {
  const std::string path = dir.file(kJournalFileName);
  {
    auto j = open();
    j->queued(order("a", 1));
  }
  const std::string before = text(path);
  test::NoFileOverride asUser;
  // Mode 0200 still permits writing, so the unchanged content below shows that the store held back
  // by itself and was not stopped by the system.
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  if (readFile(path)) {
    BRIVEX_SKIP_WITHOUT_REAL_PART("cannot make an unreadable file here");
  }
  CapturedLog log;
  auto j = open();
  EXPECT_FALSE(j->writable());
  ASSERT_THAT(errors, SizeIs(1));
  j->queued(order("b", 2));
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("b#0"));
  // Unhealthy for good, with the reason, and never "written again" behind its back.
  EXPECT_FALSE(j->health().Ok);
  EXPECT_EQ(j->health().Error, errors[0]);
  EXPECT_EQ(json::marshal(j->health()), R"({"ok":false,"error":")" + errors[0] + R"("})");
  EXPECT_EQ(recoveries, 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(text(path), before);
  EXPECT_THAT(log.lines(), Contains(testing::HasSubstr("cannot be read")));
}

TEST_F(OrderStoreTest, AnAppendCutShortByAFullDiskIsMadeWholeByTheNextWrite) {
  auto j = open();
  j->queued(order("a", 1));
  const std::string path = dir.file(kJournalFileName);
  const auto size = std::filesystem::file_size(path);

  // A file size limit a little above the current size: the next record is cut in the
  // middle, as on a full disk.
  CapturedLog log;
  {
    // The next record has to be longer than 40 bytes to be cut. The limit ends with the scope, so
    // "d" is written without it.
    test::ScopedLimit small(RLIMIT_FSIZE, size + 40);
    ASSERT_TRUE(small.ok());
    j->queued(order("b", 2));
    j->queued(order("c", 3));
  }
  EXPECT_THAT(errors, SizeIs(2)) << "the cut record and the one after it";
  EXPECT_FALSE(j->writable());
  EXPECT_EQ(std::filesystem::file_size(path), size + 40) << "the second record was cut";

  j->queued(order("d", 4));
  EXPECT_TRUE(j->writable());
  j.reset();
  log.clear();
  auto reopened = open();
  // "b" and "c" failed when they were queued but are back, in order, because the write for "d"
  // also made up for them.
  EXPECT_THAT(describePasses(reopened->pending()), ElementsAre("a#0", "b#0", "c#0", "d#0"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(OrderStoreTest, OrdersOlderThanTheRetentionAreForgotten) {
  {
    auto j = open();
    auto old = j->queued(order("old", 1));
    j->finished(old);
    j->queued(order("stuck", 2));
    // At reopening "old" and "stuck" are 24 h and 1 s old, just past the retention, while "recent"
    // is 1 h and 1 s old.
    clock.advance(23h);
    j->queued(order("recent", 3));
  }
  clock.advance(1h + 1s);
  CapturedLog log;
  auto j = open();
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("recent#0"));
  EXPECT_THAT(describeList(j->list(200)), ElementsAre("recent queued"));
  // "old" had finished and goes without a message; an order dropped while still open is logged.
  EXPECT_THAT(log.lines(), ElementsAre("Journal: order 2 (ID: stuck) not printed within 24h0m0s, forgotten"));
  EXPECT_EQ(text(dir.file(kJournalFileName)).find("\"old\""), std::string::npos);
}

TEST_F(OrderStoreTest, ListShowsEachOrdersStateNewestFirst) {
  auto j = open();
  struct Case {
    std::string id;
    std::vector<std::pair<PrintJob, bool>> prints;
    std::string failure;
    bool finish;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"all-printed", {{{"k", "staff", 0}, true}, {{"f", "receipt", 0}, true}}, "", true, "printed"},
      {"nothing-to-print", {}, "", true, "printed"},
      {"partly", {{{"k", "staff", 0}, true}, {{"f", "receipt", 0}, false}}, "", true, "partly-failed"},
      {"all-failed", {{{"k", "staff", 0}, false}}, "", true, "failed"},
      {"no-printer", {}, "No active printers configured", true, "failed"},
      {"half-done", {{{"k", "staff", 0}, true}}, "", false, "queued"},
  };
  for (const auto& c : cases) {
    clock.advance(1s);
    auto run = j->queued(order(c.id, 1));
    for (const auto& [job, ok] : c.prints) j->printed(run, job, ok, ok ? 1 : 4, ok ? "" : "refused");
    if (c.finish) j->finished(run, c.failure);
  }
  auto list = j->list(200);
  ASSERT_THAT(list, SizeIs(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The list runs backwards through the cases: with six of them, list[0] is cases[5],
    // "half-done", and list[3] is cases[2], "partly".
    const auto& c = cases[cases.size() - 1 - i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(list[i].ID, c.id);
    EXPECT_EQ(list[i].State, c.state);
    EXPECT_EQ(list[i].Error, c.failure);
  }
  // The pass being printed shows as printing; the failed print keeps its attempts and error.
  ASSERT_EQ(j->takeNext()->order.ID, "half-done");
  EXPECT_EQ(j->list(200)[0].State, "printing");
  EXPECT_EQ(json::marshal(list[3].Prints[1]),
            R"({"printerId":"f","purpose":"receipt","state":"failed","attempts":4,"error":"refused","at":")" +
                list[3].Prints[1].At.format() + "\"}");
  // A reprint of the failed print that succeeds makes the order printed.
  auto reprint = j->reprint("partly", "f", "receipt");
  ASSERT_TRUE(reprint && reprint->pass);
  EXPECT_EQ(j->list(200)[3].State, "queued");
  j->printed(*reprint->pass, {"f", "receipt", 0}, true, 1, "");
  j->finished(*reprint->pass);
  EXPECT_EQ(j->list(200)[3].State, "printed");
  // The new result replaces the failed one for the same printer and purpose, so there are two
  // prints, not three.
  EXPECT_THAT(j->list(200)[3].Prints, SizeIs(2));
}

TEST_F(OrderStoreTest, ListHoldsAtMostTheNewestOrders) {
  OrderStore j("", options());
  for (int i = 0; i < 205; ++i) {
    clock.advance(1s);
    j.queued(order("o" + std::to_string(i), i));
  }
  // Of o0 to o204 the newest 200 remain, so the oldest one listed is o5.
  auto list = j.list(200);
  ASSERT_THAT(list, SizeIs(200));
  EXPECT_EQ(list.front().ID, "o204");
  EXPECT_EQ(list.back().ID, "o5");
}

TEST_F(OrderStoreTest, ReprintOfAnUnknownOrderIsNotFound) {
  auto j = open();
  auto r = j->reprint("missing", "", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::no_such_file_or_directory));
  EXPECT_THAT(j->pending(), IsEmpty());
}

TEST_F(OrderStoreTest, RewritingKeepsTheFileSmallAndTheStateWhole) {
  auto o = options();
  // Set far below the 151 records written here, so the state read back has been through repeated
  // rewrites. The store that reads it uses the default options.
  o.compactAfter = 5;
  {
    OrderStore j(dir.file(kJournalFileName), o);
    for (int i = 0; i < 50; ++i) {
      auto run = j.queued(order("same", 7));
      j.printed(run, {"k", "staff", 0}, true, 1, "");
      j.finished(run);
    }
    j.queued(order("last", 8));
  }
  auto j = open();
  EXPECT_THAT(describePasses(j->pending()), ElementsAre("last#0"));
  EXPECT_THAT(describeList(j->list(200)), ElementsAre("last queued", "same printed k:staff=printed"));
}

}  // namespace
}  // namespace brivex::order
