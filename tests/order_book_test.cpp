// The order book on its own: records in, summaries, queue and pending passes out, on a
// clock the test moves. No files, no threads.
#include "order/order_book.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/order_text.hpp"
#include "support/pipeline_fixture.hpp"

namespace brivex::order {
namespace {

using namespace std::chrono_literals;
using test::describePasses;
using test::makeOrderJson;
using test::ManualClock;
using test::orderFrom;
using testing::ElementsAre;
using testing::IsEmpty;

Order order(const std::string& id, std::int64_t number = 1) {
  return orderFrom(makeOrderJson(id, number, "INPROGRESS"));
}

/// Wall milliseconds `d` after the manual clock's start.
std::int64_t at(std::chrono::milliseconds d) { return (ManualClock::kWallStart + d).count(); }

JournalRecord record(const char* op, const std::string& id, int pass, std::chrono::milliseconds when) {
  JournalRecord r;
  r.Op = op;
  r.ID = id;
  r.Run = pass;
  r.At = at(when);
  if (r.Op == kRecordQueue) r.Order = order(id);
  return r;
}
JournalRecord queued(const std::string& id, int pass = 0, std::chrono::milliseconds when = 0ms) {
  return record(kRecordQueue, id, pass, when);
}
JournalRecord reprinted(const std::string& id, int pass, const std::string& printer, const std::string& purpose,
                        std::chrono::milliseconds when = 0ms) {
  auto r = record(kRecordReprint, id, pass, when);
  r.PrinterID = printer;
  r.Purpose = purpose;
  return r;
}
JournalRecord printed(const std::string& id, int pass, const std::string& printer, const std::string& purpose, bool ok,
                      std::chrono::milliseconds when = 0ms) {
  auto r = record(kRecordPrint, id, pass, when);
  r.PrinterID = printer;
  r.Purpose = purpose;
  r.Ok = ok;
  r.Attempts = ok ? 1 : 4;
  r.Error = ok ? "" : "refused";
  return r;
}
JournalRecord done(const std::string& id, int pass, const std::string& failure = {},
                   std::chrono::milliseconds when = 0ms) {
  auto r = record(kRecordDone, id, pass, when);
  r.Error = failure;
  return r;
}
JournalRecord clearedRecord(const std::string& id, int pass, std::chrono::milliseconds when = 0ms) {
  return record(kRecordClear, id, pass, when);
}

std::vector<std::string> describeList(const std::vector<OrderSummary>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) {
    std::string s = o.ID + " " + o.State;
    for (const auto& p : o.Prints) {
      s += " " + p.PrinterID + ":" + p.Purpose + "=" + p.State + (p.Via.empty() ? "" : " via " + p.Via);
    }
    if (!o.Error.empty()) s += " (" + o.Error + ")";
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> ids(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders) out.push_back(o.ID);
  return out;
}

// Known answers: a journal's records, replayed, give the orders list, the pending passes
// and the queue; records that do not fit are refused and change nothing.
TEST(OrderBook, ReplayedRecordsGiveTheListThePendingPassesAndTheQueue) {
  struct Case {
    const char* name;
    std::vector<JournalRecord> records;
    std::vector<bool> applied;
    std::vector<std::string> list;
    std::vector<std::string> pending;
  };
  const std::vector<Case> cases = {
      {"queued only", {queued("a")}, {true}, {"a queued"}, {"a#0"}},
      {"printed",
       {queued("a"), printed("a", 0, "k", "staff", true), done("a", 0)},
       {true, true, true},
       {"a printed k:staff=printed"},
       {}},
      {"every print failed",
       {queued("a"), printed("a", 0, "k", "staff", false), done("a", 0)},
       {true, true, true},
       {"a failed k:staff=failed"},
       {}},
      {"partly failed",
       {queued("a"), printed("a", 0, "k", "staff", true), printed("a", 0, "f", "receipt", false), done("a", 0)},
       {true, true, true, true},
       {"a partly-failed k:staff=printed f:receipt=failed"},
       {}},
      {"failed as a whole",
       {queued("a"), done("a", 0, "No active printers configured")},
       {true, true},
       {"a failed (No active printers configured)"},
       {}},
      {"nothing to print", {queued("a"), done("a", 0)}, {true, true}, {"a printed"}, {}},
      {"half printed when the process ended",
       {queued("a"), printed("a", 0, "k", "staff", true)},
       {true, true},
       {"a queued k:staff=printed"},
       {"a#0 k:staff=ok"}},
      {"cleared before printing leaves the list", {queued("a"), clearedRecord("a", 0)}, {true, true}, {}, {}},
      {"cleared after a print stays listed",
       {queued("a"), printed("a", 0, "k", "staff", true), clearedRecord("a", 0)},
       {true, true, true},
       {"a printed k:staff=printed"},
       {}},
      {"a reprint of one print",
       {queued("a"), printed("a", 0, "f", "receipt", false), done("a", 0), reprinted("a", 1, "f", "receipt")},
       {true, true, true, true},
       {"a queued f:receipt=failed"},
       {"a#1[f/receipt]"}},
      {"the reprint succeeds",
       {queued("a"), printed("a", 0, "f", "receipt", false), done("a", 0), reprinted("a", 1, "f", "receipt"),
        printed("a", 1, "f", "receipt", true), done("a", 1)},
       {true, true, true, true, true, true},
       {"a printed f:receipt=printed"},
       {}},
      {"queued again after it ended",
       {queued("a"), done("a", 0), queued("a", 1, 6min)},
       {true, true, true},
       {"a queued"},
       {"a#1"}},
      {"records of an unknown order",
       {printed("x", 0, "k", "staff", true), done("x", 0), reprinted("x", 0, "", ""), clearedRecord("x", 0)},
       {false, false, false, false},
       {},
       {}},
      {"a pass number that does not follow",
       {queued("a", 1), queued("a"), queued("a", 2), reprinted("a", 3, "", ""), printed("a", 1, "k", "staff", true),
        done("a", -1)},
       {false, true, false, false, false, false},
       {"a queued"},
       {"a#0"}},
      {"an unknown kind", {queued("a"), record("archive", "a", 0, 0ms)}, {true, false}, {"a queued"}, {"a#0"}},
      {"a queue record without its order",
       {[] {
         auto r = queued("a");
         r.Order.reset();
         return r;
       }()},
       {false},
       {},
       {}},
      {"passes in queue order across orders",
       {queued("a"), queued("b", 0, 1s), done("a", 0), reprinted("a", 1, "k", "", 2s), queued("c", 0, 3s)},
       {true, true, true, true, true},
       {"c queued", "b queued", "a queued"},
       {"b#0", "a#1[k/]", "c#0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    clock.advance(10min);
    OrderBook book(clock);
    std::vector<bool> applied;
    for (const auto& r : c.records) applied.push_back(book.apply(r));
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(describeList(book.list(200)), c.list);
    EXPECT_EQ(describePasses(book.pending()), c.pending);
    std::vector<std::string> pendingIds;
    for (const auto& p : book.pending()) pendingIds.push_back(p.order.ID);
    EXPECT_EQ(ids(book.queuedOrders()), pendingIds) << "after a replay the queue is the open passes";
    EXPECT_THAT(book.takeRecords(), IsEmpty()) << "a replay records nothing";
  }
}

JournalRecord heldRecord(const std::string& id, int pass, const std::string& printer, const std::string& purpose,
                         std::chrono::milliseconds when = 0ms) {
  auto r = record(kRecordHold, id, pass, when);
  r.PrinterID = printer;
  r.Purpose = purpose;
  r.Error = "printer cannot print: paper-out";
  return r;
}
JournalRecord routed(const std::string& id, int pass, const std::string& printer, const std::string& purpose,
                     const std::string& via, bool duplicate = false) {
  auto r = record(kRecordRoute, id, pass, 0ms);
  r.PrinterID = printer;
  r.Purpose = purpose;
  r.Via = via;
  r.Duplicate = duplicate;
  return r;
}
JournalRecord printedVia(const std::string& id, int pass, const std::string& printer, const std::string& purpose,
                         const std::string& via) {
  auto r = printed(id, pass, printer, purpose, true);
  r.Via = via;
  return r;
}

// Known answers for held and rerouted prints read back from the journal: a pass with a
// held print waits aside (open, not queued) until that print is made; a print routed to
// a backup keeps its route; "via" shows on the print.
TEST(OrderBook, HeldAndReroutedPrintsAreReadBackFromTheJournal) {
  struct Case {
    const char* name;
    std::vector<JournalRecord> records;
    std::vector<bool> applied;
    std::vector<std::string> list;
    std::vector<std::string> pending;
    /// The queue's view: waiting passes, held ones included.
    std::vector<std::string> queue;
    /// Passes ready to be taken (held ones are not).
    std::size_t ready;
    std::size_t heldPrints;
  };
  const std::vector<Case> cases = {
      {"held: aside, not queued",
       {queued("a"), printed("a", 0, "f", "receipt", true), heldRecord("a", 0, "k", "staff")},
       {true, true, true},
       {"a held f:receipt=printed k:staff=held"},
       {"a#0 f:receipt=ok k:staff=held"},
       {"a"},
       0,
       1},
      {"the held print made: the pass goes on",
       {queued("a"), heldRecord("a", 0, "k", "staff"), printed("a", 0, "k", "staff", true)},
       {true, true, true},
       {"a queued k:staff=printed"},
       {"a#0 k:staff=ok"},
       {"a"},
       1,
       0},
      {"the held print made and the pass ended",
       {queued("a"), heldRecord("a", 0, "k", "staff"), printed("a", 0, "k", "staff", true), done("a", 0)},
       {true, true, true, true},
       {"a printed k:staff=printed"},
       {},
       {},
       0,
       0},
      {"held while another order waits",
       {queued("a"), heldRecord("a", 0, "k", "staff"), queued("b", 0, 1s)},
       {true, true, true},
       {"b queued", "a held k:staff=held"},
       {"a#0 k:staff=held", "b#0"},
       {"a", "b"},
       1,
       1},
      {"a hold after the pass ended does not fit",
       {queued("a"), done("a", 0), heldRecord("a", 0, "k", "staff")},
       {true, true, false},
       {"a printed"},
       {},
       {},
       0,
       0},
      {"routed before the process ended",
       {queued("a"), routed("a", 0, "k", "staff", "b", true)},
       {true, true},
       {"a queued"},
       {"a#0 k:staff->b(dup)"},
       {"a"},
       1,
       0},
      {"printed on the backup",
       {queued("a"), routed("a", 0, "k", "staff", "b"), printedVia("a", 0, "k", "staff", "b"), done("a", 0)},
       {true, true, true, true},
       {"a printed k:staff=printed via b"},
       {},
       {},
       0,
       0},
      {"a route without a backup does not fit",
       {queued("a"), routed("a", 0, "k", "staff", "")},
       {true, false},
       {"a queued"},
       {"a#0"},
       {"a"},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    clock.advance(10min);
    OrderBook book(clock);
    std::vector<bool> applied;
    for (const auto& r : c.records) applied.push_back(book.apply(r));
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(describeList(book.list(200)), c.list);
    EXPECT_EQ(describePasses(book.pending()), c.pending);
    EXPECT_EQ(ids(book.queuedOrders()), c.queue);
    EXPECT_EQ(book.readyLength(), c.ready);
    EXPECT_EQ(book.heldPrints().size(), c.heldPrints);
  }
}

// While printing, a held print puts its pass aside only when the pass ends; releasing it
// queues it again (in memory only), and a second hold keeps the time of the first.
TEST(OrderBook, AHeldPassWaitsAsideUntilReleasedAndKeepsItsFirstHoldTime) {
  ManualClock clock;
  OrderBook book(clock);
  book.queue(order("a"));
  auto pass = book.takeNext();
  ASSERT_TRUE(pass);
  const PrintJob kitchen{"k", "staff", 0};
  book.held(*pass, kitchen, "printer cannot print: paper-out");
  EXPECT_EQ(book.list(10)[0].State, kOrderPrinting);
  EXPECT_FALSE(book.finished(*pass)) << "a pass with a held print does not end";
  EXPECT_EQ(book.list(10)[0].State, kOrderHeld);
  EXPECT_EQ(book.readyLength(), 0u) << "nothing to take";
  EXPECT_EQ(book.queueLength(), 1u) << "a held order still waits";
  ASSERT_EQ(book.heldPrints().size(), 1u);
  const std::int64_t firstHold = book.heldPrints()[0].since;

  clock.advance(5min);
  ASSERT_TRUE(book.release("a", 0));
  EXPECT_FALSE(book.release("a", 0)) << "released once";
  auto again = book.takeNext();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->held.at(kitchen), firstHold);
  book.held(*again, kitchen, "printer cannot print: paper-out");
  EXPECT_FALSE(book.finished(*again));
  EXPECT_EQ(book.heldPrints()[0].since, firstHold);

  ASSERT_TRUE(book.release("a", 0));
  auto last = book.takeNext();
  book.printed(*last, kitchen, true, 1, "", "bar");
  EXPECT_TRUE(book.finished(*last));
  const auto summary = book.list(10)[0];
  EXPECT_EQ(summary.State, kOrderPrinted);
  EXPECT_EQ(summary.Prints[0].Via, "bar");
  // One hold record (the second hold wrote none), the print and the end.
  std::vector<std::string> ops;
  for (const auto& r : book.takeRecords()) ops.push_back(r.Op);
  EXPECT_THAT(ops, ElementsAre(kRecordQueue, kRecordHold, kRecordPrint, kRecordDone));
}

/// Order "a" printed its receipt and holds its kitchen ticket (paper out), waiting aside.
void holdKitchenTicket(OrderBook& book, const std::string& id) {
  book.queue(order(id));
  auto pass = book.takeNext();
  ASSERT_TRUE(pass);
  book.printed(*pass, {"f", "receipt", 0}, true, 1, "");
  book.held(*pass, {"k", "staff", 0}, "printer cannot print: paper-out");
  ASSERT_FALSE(book.finished(*pass));
}

// A held pass is an order still waiting to print: the queue lists and counts it, a
// re-announcement long after its window does not queue it again, a reprint leaves its
// held print to it, a newer pass waits behind it for that printer, and once released it
// goes ahead of the orders that came after it.
TEST(OrderBook, AHeldOrderIsAWaitingOrder) {
  ManualClock clock;
  OrderBook book(clock);
  holdKitchenTicket(book, "a");
  book.queue(order("b"));
  book.queue(order("c"));
  EXPECT_EQ(ids(book.queuedOrders()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(book.queueLength(), 3u);
  EXPECT_EQ(book.readyLength(), 2u);

  clock.advance(20min);
  EXPECT_EQ(book.admit(order("a")), Admission::stillQueued) << "held past its window, announced again";

  const PrintJob kitchen{"k", "staff", 0}, front{"f", "receipt", 0};
  struct ReprintCase {
    std::string printerId;
    std::vector<PrintJob> planned;
    bool queues;
  };
  for (const auto& r : std::vector<ReprintCase>{{"k", {kitchen}, false}, {"", {kitchen, front}, true}}) {
    SCOPED_TRACE("reprint on '" + r.printerId + "'");
    auto reprinted = book.reprint("a", r.printerId, "", r.planned);
    ASSERT_TRUE(reprinted);
    EXPECT_THAT(reprinted->held, ElementsAre(kitchen));
    ASSERT_EQ(reprinted->pass.has_value(), r.queues);
    if (reprinted->pass) {
      EXPECT_FALSE(reprinted->pass->selects(kitchen)) << "the held ticket comes out once";
      EXPECT_TRUE(reprinted->pass->selects(front));
    }
  }
  EXPECT_EQ(ids(book.queuedOrders()), (std::vector<std::string>{"a", "b", "c", "a"}));

  // A newer pass taken meanwhile knows the kitchen printer has prints held ahead of it.
  auto b = book.takeNext();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->order.ID, "b");
  EXPECT_THAT(b->heldAhead, ElementsAre("k"));
  book.finished(*b);

  // Released, the held pass goes ahead of everything queued after it.
  ASSERT_TRUE(book.release("a", 0));
  auto next = book.takeNext();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->order.ID, "a");
  EXPECT_EQ(next->number, 0);
  EXPECT_THAT(next->heldAhead, IsEmpty());

  // The reprint's leaving out is in the journal: a replay gives the same pass.
  OrderBook replayed(clock);
  for (auto& r : book.liveRecords()) ASSERT_TRUE(replayed.apply(r)) << r.Op;
  const auto pending = replayed.pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[2].number, 1);
  EXPECT_THAT(pending[2].skip, ElementsAre(kitchen));
}

// Clearing the queue clears held orders too, with records: a replay (a restart) neither
// queues nor holds them, and the held print shows as failed, saying why.
TEST(OrderBook, ClearingTheQueueClearsHeldOrdersForGood) {
  ManualClock clock;
  OrderBook book(clock);
  holdKitchenTicket(book, "a");
  book.queue(order("b"));
  book.takeRecords();

  const auto cleared = book.clearQueue();
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[0].order.ID, "a");
  EXPECT_EQ(book.queueLength(), 0u);
  EXPECT_THAT(book.heldPrints(), IsEmpty());
  std::vector<std::string> ops;
  for (const auto& r : book.takeRecords()) ops.push_back(r.Op + " " + r.ID);
  EXPECT_THAT(ops, ElementsAre("clear a", "clear b"));

  // "b" printed nothing: it leaves the list.
  const std::vector<std::string> expected = {"a partly-failed f:receipt=printed k:staff=failed"};
  EXPECT_EQ(describeList(book.list(10)), expected);
  EXPECT_THAT(book.list(10)[0].Prints[1].Error,
              testing::StartsWith("cleared from the queue while held: printer cannot print"));

  OrderBook replayed(clock);
  for (auto& r : book.liveRecords()) ASSERT_TRUE(replayed.apply(r)) << r.Op;
  EXPECT_THAT(replayed.pending(), IsEmpty());
  EXPECT_THAT(replayed.heldPrints(), IsEmpty());
  EXPECT_EQ(replayed.queueLength(), 0u);
  EXPECT_EQ(describeList(replayed.list(10)), expected);
}

// Known answers for de-duplication: what an announcement comes to, step by step, on the
// book's one clock.
TEST(OrderBook, AnnouncedOrdersAreQueuedOnceWithinTheWindow) {
  enum Op { announce, printNext, clearQueue };
  struct Step {
    std::chrono::milliseconds advance;
    Op op;
    std::string id;
    Admission expected;
    std::vector<std::string> queue;
  };
  const std::vector<Step> steps = {
      {0ms, announce, "a", Admission::queued, {"a"}},
      {10s, announce, "a", Admission::recentDuplicate, {"a"}},
      {0ms, announce, "b", Admission::queued, {"a", "b"}},
      {5min - 10s - 1ms, announce, "a", Admission::recentDuplicate, {"a", "b"}},
      // Exactly five minutes after it was queued "a" is out of its window, but it still
      // waits: not queued twice, and its window starts again.
      {1ms, announce, "a", Admission::stillQueued, {"a", "b"}},
      {0ms, printNext, "", Admission::queued, {"b"}},
      {5min - 1ms, announce, "a", Admission::recentDuplicate, {"b"}},
      {1ms, announce, "a", Admission::queued, {"b", "a"}},
      // Cleared orders are still remembered.
      {0ms, clearQueue, "", Admission::queued, {}},
      {1min, announce, "b", Admission::queued, {"b"}},
      {0ms, announce, "a", Admission::recentDuplicate, {"b"}},
      // Orders without an id share one entry.
      {0ms, announce, "", Admission::queued, {"b", ""}},
      {0ms, announce, "", Admission::recentDuplicate, {"b", ""}},
  };
  ManualClock clock;
  OrderBook book(clock);
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    clock.advance(s.advance);
    if (s.op == announce) {
      EXPECT_EQ(book.admit(order(s.id)), s.expected);
    } else if (s.op == printNext) {
      auto next = book.takeNext();
      ASSERT_TRUE(next);
      book.finished(*next);
    } else {
      book.clearQueue();
    }
    EXPECT_EQ(ids(book.queuedOrders()), s.queue);
  }
}

// The records a book makes rebuild it: replaying them, or its compacted records, into a
// fresh book gives the same list, pending passes and queue.
TEST(OrderBook, ItsRecordsRebuildIt) {
  ManualClock clock;
  OrderBook book(clock);
  std::vector<JournalRecord> made;
  auto take = [&] {
    for (auto& r : book.takeRecords()) made.push_back(std::move(r));
  };
  book.admit(order("a", 1));
  book.admit(order("b", 2));
  clock.advance(1s);
  auto a = book.takeNext();
  ASSERT_TRUE(a);
  book.printed(*a, {"k", "staff", 0}, true, 1, "");
  book.printed(*a, {"f", "receipt", 0}, false, 4, "refused");
  book.finished(*a);
  take();
  ASSERT_THAT(made, testing::SizeIs(5));
  EXPECT_EQ(made[0].Op, kRecordQueue);
  EXPECT_EQ(made[0].At, at(0ms));
  EXPECT_EQ(made[2].Op, kRecordPrint);
  EXPECT_EQ(made[2].At, at(1s));
  EXPECT_EQ(made[3].Error, "refused");
  EXPECT_EQ(made[4].Op, kRecordDone);

  clock.advance(1s);
  ASSERT_TRUE(book.reprint("a", "f", "receipt"));
  EXPECT_TRUE(book.reprint("missing", "", "").error().is(std::errc::no_such_file_or_directory));
  book.admit(order("c", 3));
  auto b = book.takeNext();
  ASSERT_EQ(b->order.ID, "b");
  book.printed(*b, {"k", "staff", 0}, true, 1, "");  // then the process ends
  book.clearQueue();
  book.admit(order("d", 4));
  take();

  OrderBook replayed(clock);
  for (const auto& r : made) EXPECT_TRUE(replayed.apply(r)) << r.Op << " " << r.ID;
  OrderBook compacted(clock);
  for (const auto& r : book.liveRecords()) EXPECT_TRUE(compacted.apply(r));
  for (OrderBook* other : {&replayed, &compacted}) {
    EXPECT_EQ(describePasses(other->pending()), describePasses(book.pending()));
    // Order "b" was being printed when the process ended: it is queued again, first.
    EXPECT_THAT(describeList(other->list(200)), ElementsAre("d queued", "b queued k:staff=printed",
                                                            "a partly-failed k:staff=printed f:receipt=failed"));
    EXPECT_THAT(ids(other->queuedOrders()), ElementsAre("b", "d"));
  }
  EXPECT_THAT(describePasses(book.pending()), ElementsAre("b#0 k:staff=ok", "d#0"));
  EXPECT_THAT(describeList(book.list(1)), ElementsAre("d queued"));
  EXPECT_THAT(describeList(book.list(2)), ElementsAre("d queued", "b printing k:staff=printed"));
  EXPECT_THAT(ids(book.queuedOrders()), ElementsAre("d"));
}

TEST(OrderBook, ThePassBeingPrintedShowsAsPrintingUntilItEnds) {
  ManualClock clock;
  OrderBook book(clock);
  book.admit(order("a"));
  book.admit(order("b"));
  auto a = book.takeNext();
  EXPECT_THAT(describeList(book.list(200)), ElementsAre("b queued", "a printing"));
  EXPECT_THAT(ids(book.queuedOrders()), ElementsAre("b"));
  book.finished(*a);
  EXPECT_THAT(describeList(book.list(200)), ElementsAre("b queued", "a printed"));
  ASSERT_TRUE(book.takeNext());
  EXPECT_FALSE(book.takeNext());
}

TEST(OrderBook, OldOrdersAreForgottenButAQueuedOneOnlyAtStart) {
  ManualClock clock;
  OrderBook book(clock);
  auto old = book.queue(order("old", 1));
  book.finished(old);
  book.queue(order("stuck", 2));
  clock.advance(23h);
  book.queue(order("recent", 3));
  clock.advance(1h + 1ms);
  // While running, "stuck" still waits in the queue and prints.
  EXPECT_THAT(book.prune(), IsEmpty());
  EXPECT_THAT(describeList(book.list(200)), ElementsAre("recent queued"));
  EXPECT_THAT(ids(book.queuedOrders()), ElementsAre("stuck", "recent"));
  // At start nothing was taken yet: it goes, reported as never printed.
  EXPECT_THAT(ids(book.prune(true)), ElementsAre("stuck"));
  EXPECT_THAT(ids(book.queuedOrders()), ElementsAre("recent"));
  EXPECT_THAT(describePasses(book.pending()), ElementsAre("recent#0"));
  EXPECT_FALSE(book.reprint("old", "", ""));
}

TEST(OrderBook, ListHoldsAtMostTheNewestOrders) {
  ManualClock clock;
  OrderBook book(clock);
  for (int i = 0; i < 5; ++i) {
    clock.advance(1s);
    book.queue(order("o" + std::to_string(i), i));
  }
  EXPECT_THAT(describeList(book.list(3)), ElementsAre("o4 queued", "o3 queued", "o2 queued"));
}

}  // namespace
}  // namespace brivex::order
