#pragma once
// The order book: the state of every order this agent was given and of each pass of
// printing over it. It decides what is queued (or refused as a duplicate), which pass
// prints next, and what the orders list shows. It is pure: it reads time from one
// injected clock, touches no file and starts no thread; each change it makes comes out
// as journal records (`takeRecords`), and replaying those records rebuilds it.

#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "order/journal_file.hpp"
#include "order/order.hpp"
#include "order/timestamp.hpp"

namespace brivex::order {

/// The states of an order in the orders list.
inline constexpr const char* kOrderQueued = "queued";
inline constexpr const char* kOrderPrinting = "printing";
inline constexpr const char* kOrderPrinted = "printed";
inline constexpr const char* kOrderPartlyFailed = "partly-failed";
inline constexpr const char* kOrderFailed = "failed";
/// A print of the order waits for its printer to be able to print again.
inline constexpr const char* kOrderHeld = "held";

/// How long an order's id is remembered after it was queued: the same id within this
/// window is not queued again.
inline constexpr std::chrono::minutes orderDedupeWindow{5};

/// One print of an order: the document for one purpose on one printer. `copy` tells apart
/// a purpose that a printer lists more than once (each listing prints).
struct PrintJob {
  std::string printerId;
  std::string purpose;
  int copy = 0;
  auto operator<=>(const PrintJob&) const = default;
};

/// A print that goes to the printer's backup instead of the printer.
struct PrintRoute {
  /// The backup printer's id.
  std::string via;
  /// The first printer may have printed it (or part of it): the backup's copy says so.
  bool duplicate = false;
  bool operator==(const PrintRoute&) const = default;
};

/// A print a backup printer made (or tried to make) in its printer's place.
struct ReroutedPrint {
  std::string PrinterID;
  std::string Purpose;
  std::string Via;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("purpose", Purpose);
    v("via", Via);
  }
  bool operator==(const ReroutedPrint&) const = default;
};

/// One pass of printing over an order: its first print (pass 0) or a reprint.
struct OrderPass {
  Order order;
  /// Number of the pass within its order.
  int number = 0;
  /// When not empty, only prints on this printer are made.
  std::string printerId;
  /// When not empty, only prints for this purpose are made.
  std::string purpose;
  /// Prints this pass completed before the process ended: true printed, false failed for
  /// good. They are not made again.
  std::map<PrintJob, bool> completed;
  /// Prints held for a printer that could not print them, with when the hold began (wall
  /// time, milliseconds since the epoch).
  std::map<PrintJob, std::int64_t> held;
  /// Prints that go to a backup printer: never to their own printer again.
  std::map<PrintJob, PrintRoute> routed;
  /// Prints this pass leaves out: a reprint asked for while an earlier pass held them.
  std::set<PrintJob> skip;
  /// Printers that an earlier pass, waiting aside, holds prints for: a print of this pass
  /// for one of them waits behind those (held too), so that they come out first.
  std::set<std::string> heldAhead;

  /// Whether this pass makes `job` (the printer and purpose filters, less `skip`).
  bool selects(const PrintJob& job) const {
    return (printerId.empty() || printerId == job.printerId) && (purpose.empty() || purpose == job.purpose) &&
           !skip.contains(job);
  }
};

/// One print of an order as the orders list shows it.
struct PrintOutcome {
  std::string PrinterID;
  std::string Purpose;
  /// "printed", "failed" or "held".
  std::string State;
  std::int64_t Attempts = 0;
  /// The last attempt's error; empty when printed.
  std::string Error;
  Timestamp At;
  /// The backup printer that made (or makes) the print; empty when it is the printer's own.
  std::string Via;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("purpose", Purpose);
    v("state", State);
    v("attempts", Attempts);
    v("error", Error);
    v("at", At);
    v("via", Via, json::omitEmpty);
  }
  bool operator==(const PrintOutcome&) const = default;
};

/// One order as the orders list shows it.
struct OrderSummary {
  std::string ID;
  std::int64_t OrderNum = 0;
  std::string Name;
  Timestamp QueuedAt;
  /// "queued", "printing", "held", "printed", "partly-failed" or "failed".
  std::string State;
  /// One entry per print made, the latest outcome of each, in the order they were made.
  std::vector<PrintOutcome> Prints;
  /// Why the order failed as a whole (no printer configured, ...); empty otherwise.
  std::string Error;

  template <class V>
  void describe(V& v) {
    v("id", ID);
    v("orderNum", OrderNum);
    v("name", Name);
    v("queuedAt", QueuedAt);
    v("state", State);
    v("prints", Prints);
    v("error", Error, json::omitEmpty);
  }
};

/// What `admit` decided about an announced order.
enum class Admission {
  /// A new pass was queued.
  queued,
  /// Refused: the same id was queued less than `orderDedupeWindow` ago.
  recentDuplicate,
  /// Refused: a pass of the order still waits to print (queued, held for its printer, or
  /// being printed).
  stillQueued,
};

/// What a reprint queued.
struct Reprinted {
  /// The new pass; none when every print it would make is still held by an earlier pass.
  std::optional<OrderPass> pass;
  /// The prints it leaves out because an earlier pass still holds them: they come out
  /// once, from that pass.
  std::vector<PrintJob> held;
};

/// The order book (see the file comment). Not safe from several threads: its owner
/// serialises the calls. Passes are given out as copies; the book matches them back by
/// order id and pass number.
class OrderBook {
 public:
  /// A book that reads the wall time from `clock` (which must outlive it) and forgets an
  /// order whose last activity is older than `keepFor`.
  explicit OrderBook(const Clock& clock, std::chrono::hours keepFor = std::chrono::hours(24));

  /// Replays one record of the journal; false, and nothing changes, when it does not fit
  /// (an unknown order or pass, an unknown kind). A queued or reprinted pass joins the
  /// queue, an ended or cleared one leaves it: after a replay the queue holds the open
  /// passes in the order they were queued.
  bool apply(JournalRecord record);

  /// Forgets the orders whose last activity is older than the retention time. An order
  /// with a pass in the queue or being printed is kept (it still prints) unless
  /// `evenQueued`, as at start, before anything was taken. Returns the forgotten orders
  /// that still had an open pass (never printed).
  std::vector<Order> prune(bool evenQueued = false);

  /// An order announced by the platform: queued as a new pass unless it is a duplicate
  /// (same id queued within `orderDedupeWindow`, or a pass of it still waiting: queued,
  /// held for its printer or being printed).
  Admission admit(const Order& order);

  /// Queues a new pass over all the prints of `order`, whatever was queued before.
  OrderPass queue(const Order& order);

  /// Queues a reprint of the order with id `id`, restricted to `printerId` and `purpose`
  /// when they are not empty. Prints that an earlier pass of the order still holds for
  /// their printer are left out (the held print comes out once); when `planned` (the
  /// prints the configuration would make now) is not empty and all of them are held,
  /// nothing is queued. Error carrying std::errc::no_such_file_or_directory when the book
  /// does not hold the order.
  Result<Reprinted> reprint(const std::string& id, const std::string& printerId, const std::string& purpose,
                            const std::vector<PrintJob>& planned = {});

  /// Takes the oldest pass off the queue and marks it as being printed (with the printers
  /// older passes waiting aside hold prints for, `heldAhead`); none when the queue is
  /// empty.
  std::optional<OrderPass> takeNext();

  /// Records that one print of `pass` ended: printed (`ok`) or failed for good; `via`
  /// the backup printer that printed it (or failed too).
  void printed(const OrderPass& pass, const PrintJob& job, bool ok, int attempts, const std::string& error,
               const std::string& via = {});

  /// Records that a print of `pass` is held for its printer, which said it cannot print
  /// (`error`). A print already held stays held from its first hold.
  void held(const OrderPass& pass, const PrintJob& job, const std::string& error);

  /// Records that a print of `pass` goes to the backup printer `route.via` from now on.
  void rerouted(const OrderPass& pass, const PrintJob& job, const PrintRoute& route);

  /// Records that `pass` was printed as far as it could be. It ends (true), with
  /// `failure` when the order failed as a whole before any print (no printer configured,
  /// the configuration unreadable), unless a print of it is still held: then it waits
  /// aside, open, until `release` (false).
  bool finished(const OrderPass& pass, const std::string& failure = {});

  /// One held print of a pass that waits aside.
  struct HeldPrint {
    std::string orderId;
    int pass = 0;
    PrintJob job;
    /// When the hold began (wall time, milliseconds since the epoch).
    std::int64_t since = 0;
  };
  /// Every held print of the passes waiting aside.
  std::vector<HeldPrint> heldPrints() const;

  /// Puts the waiting pass `pass` of order `orderId` back into the queue at its place in
  /// arrival order (ahead of passes queued after it), to be printed again (its held
  /// prints tried again). Not journalled: after a restart the pass waits aside again
  /// until released. False when no such pass waits.
  bool release(const std::string& orderId, int pass);

  /// Records that these passes were taken off the queue unprinted. An order whose first
  /// pass is cleared before it printed anything leaves the list (it stays a duplicate for
  /// the rest of its window); a held print of a cleared pass fails ("cleared from the
  /// queue while held").
  void cleared(const std::vector<OrderPass>& passes);

  /// Clears every waiting pass, queued or held aside (see `cleared`); returns them.
  std::vector<OrderPass> clearQueue();

  /// The orders of the waiting passes, queued or held aside, in arrival order; the pass
  /// being printed is not waiting.
  std::vector<Order> queuedOrders() const;
  /// How many passes wait, queued or held aside.
  std::size_t queueLength() const { return queue_.size() + parked_.size(); }
  /// How many passes are queued, ready to be taken.
  std::size_t readyLength() const { return queue_.size(); }

  /// The order with id `id`, when the book holds it.
  std::optional<Order> orderOf(const std::string& id) const;

  /// The passes not yet ended, in the order they were queued: what a restart prints.
  std::vector<OrderPass> pending() const;

  /// The orders active within the retention time, newest first, at most `limit`.
  std::vector<OrderSummary> list(std::size_t limit) const;

  /// The records that rebuild the book as it is, passes in their queue order, each
  /// followed by its own records: what a compacted journal holds.
  std::vector<JournalRecord> liveRecords() const;

  /// The records of the changes made since the last call, in the order they were made.
  std::vector<JournalRecord> takeRecords();

 private:
  struct Pass {
    /// Place in the queue order across all orders.
    std::int64_t seq = 0;
    std::string printerId;
    std::string purpose;
    bool open = true;
    std::map<PrintJob, bool> completed;
    std::map<PrintJob, std::int64_t> held;
    std::map<PrintJob, PrintRoute> routed;
    std::set<PrintJob> skip;
    /// The pass's records, kept for compacting the journal.
    std::vector<JournalRecord> records;
  };

  struct Entry {
    order::Order order;
    std::int64_t queuedAt = 0;
    std::int64_t lastActivity = 0;
    /// When the id was last let in: the start of its duplicate window.
    std::int64_t admittedAt = 0;
    bool listed = true;
    std::string failure;
    /// Latest outcome of each print, and the order the prints were first made in.
    std::map<PrintJob, PrintOutcome> outcomes;
    std::vector<PrintJob> printOrder;
    std::vector<Pass> passes;
  };

  using PassKey = std::pair<std::string, int>;

  /// Applies a record made now and keeps it for `takeRecords`; false when it did not fit.
  bool commit(JournalRecord record);
  std::int64_t nowMs() const;
  bool isQueued(const std::string& id) const;
  /// Whether a pass of the order waits to print: queued, held aside, or being printed.
  bool isWaiting(const std::string& id) const;
  std::int64_t seqOf(const PassKey& key) const;
  /// Puts `key` into the queue at its place in arrival order.
  void enqueueInOrder(const PassKey& key);
  /// The waiting passes, queued or held aside, in arrival order.
  std::vector<PassKey> waitingInOrder() const;
  static OrderPass toPass(const Entry& entry, const Pass& pass);

  const Clock& clock_;
  std::chrono::hours keepFor_;
  std::map<std::string, Entry> entries_;
  std::int64_t nextSeq_ = 0;
  /// The passes waiting to print, oldest first.
  std::deque<PassKey> queue_;
  /// The pass being printed.
  std::optional<PassKey> printing_;
  /// The open passes waiting aside for a held print's printer.
  std::set<PassKey> parked_;
  std::vector<JournalRecord> made_;
};

}  // namespace brivex::order
