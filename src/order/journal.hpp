#pragma once
// The print journal: what was queued and what was printed, kept on disk so that a
// restart, a crash or a power cut loses no order and prints nothing twice that it can
// know was printed. It also answers the orders list of the local API.
//
// The file is a log of one record per line, "<crc32 in 8 hex digits> <JSON>\n", appended
// and flushed to the disk before the call that wrote it returns. Reading skips a record
// whose checksum does not match (a torn last line after a crash) with a log line; every
// start rewrites the file with the records still needed, dropping orders whose last
// activity is older than the retention time.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/append_file.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "order/order.hpp"
#include "order/timestamp.hpp"

namespace brivex::order {

/// The journal's file name in the configuration directory.
inline constexpr const char* kJournalFileName = "print_journal.log";

/// The states of an order in the orders list.
inline constexpr const char* kOrderQueued = "queued";
inline constexpr const char* kOrderPrinting = "printing";
inline constexpr const char* kOrderPrinted = "printed";
inline constexpr const char* kOrderPartlyFailed = "partly-failed";
inline constexpr const char* kOrderFailed = "failed";

/// One print of an order: the document for one purpose on one printer. `copy` tells apart
/// a purpose that a printer lists more than once (each listing prints).
struct PrintJob {
  std::string printerId;
  std::string purpose;
  int copy = 0;
  auto operator<=>(const PrintJob&) const = default;
};

/// One pass of printing over an order: its first print (run 0) or a reprint.
struct OrderRun {
  Order order;
  /// Number of the pass within its order.
  int run = 0;
  /// When not empty, only prints on this printer are made.
  std::string printerId;
  /// When not empty, only prints for this purpose are made.
  std::string purpose;
  /// Prints this pass completed before the process ended: true printed, false failed for
  /// good. They are not made again.
  std::map<PrintJob, bool> completed;

  /// Whether this pass makes `job` (the printer and purpose filters).
  bool selects(const PrintJob& job) const {
    return (printerId.empty() || printerId == job.printerId) && (purpose.empty() || purpose == job.purpose);
  }
};

/// One print of an order as the orders list shows it.
struct PrintOutcome {
  std::string PrinterID;
  std::string Purpose;
  /// "printed" or "failed".
  std::string State;
  std::int64_t Attempts = 0;
  /// The last attempt's error; empty when printed.
  std::string Error;
  Timestamp At;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("purpose", Purpose);
    v("state", State);
    v("attempts", Attempts);
    v("error", Error);
    v("at", At);
  }
  bool operator==(const PrintOutcome&) const = default;
};

/// One order as the orders list shows it.
struct OrderSummary {
  std::string ID;
  std::int64_t OrderNum = 0;
  std::string Name;
  Timestamp QueuedAt;
  /// "queued", "printing", "printed", "partly-failed" or "failed".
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

/// Whether the journal is being written: `Ok`, or the error that keeps it from the disk.
struct JournalHealth {
  bool Ok = true;
  std::string Error;

  template <class V>
  void describe(V& v) {
    v("ok", Ok);
    v("error", Error, json::omitEmpty);
  }
  bool operator==(const JournalHealth&) const = default;
};

/// Construction settings; the defaults are the production values.
struct JournalOptions {
  /// The wall clock that records are stamped with (it must survive a restart).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  /// Orders whose last activity is older than this are forgotten.
  std::chrono::hours keepFor{24};
  /// Told of every write that fails (at open, and each record that misses the disk) with
  /// the error. Called with the journal's lock held: it must not call back into the journal.
  std::function<void(const Error&)> onWriteError;
  /// Told when the file is written again after a failure. Called with the journal's lock
  /// held, like `onWriteError`.
  std::function<void()> onWriteRecovered;
  /// The file is rewritten without superseded records once this many appends were made,
  /// when the next pass ends.
  std::size_t compactAfter = 4096;
};

/// The print journal. Every operation is safe from any thread. Writing failures never
/// reach the callers: the journal goes on in memory, logs each failure and tries a full
/// rewrite with the next record.
class Journal {
 public:
  /// Reads the journal file at `path` (a missing file is an empty journal) and rewrites
  /// it. An empty path keeps the journal in memory only.
  explicit Journal(std::string path, JournalOptions options = {});
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  /// Records that `order` was queued: a new pass over all its prints. On the disk before
  /// it returns (unless writing fails). An order queued again starts a new pass.
  OrderRun queued(const Order& order);

  /// Records a reprint of the order with id `id`, restricted to `printerId` and `purpose`
  /// when they are not empty. Error carrying std::errc::no_such_file_or_directory when
  /// the journal does not hold the order.
  Result<OrderRun> reprint(const std::string& id, const std::string& printerId, const std::string& purpose);

  /// Marks `run` as being printed now (shown in the list; not written).
  void printing(const OrderRun& run);

  /// Records that one print of `run` completed: printed (`ok`) or failed for good.
  void printed(const OrderRun& run, const PrintJob& job, bool ok, int attempts, const std::string& error);

  /// Records that `run` ended; `failure` when the order failed as a whole before any
  /// print (no printer configured, the configuration unreadable).
  void finished(const OrderRun& run, const std::string& failure = {});

  /// Records that these passes were taken off the queue unprinted. An order whose first
  /// pass is cleared before it printed anything leaves the list (its queuing instant is
  /// still remembered for de-duplication).
  void cleared(const std::vector<OrderRun>& runs);

  /// The passes not yet ended, in the order they were queued: what a restart prints.
  std::vector<OrderRun> pending() const;

  /// Orders queued less than `window` ago, with the instant each was queued.
  std::map<std::string, std::chrono::system_clock::time_point> queuedWithin(
      std::chrono::system_clock::duration window) const;

  /// The orders queued within the retention time, newest first, at most `limit`.
  std::vector<OrderSummary> list(std::size_t limit) const;

  /// False while the file cannot be written.
  bool writable() const;

  /// Whether the file is being written, and if not, why (the latest failure). A journal
  /// whose file could not be read stays unhealthy for the life of the process: it is
  /// never written over.
  JournalHealth health() const;

 private:
  /// One line of the file.
  struct Record {
    std::string Op;
    std::string ID;
    int Run = 0;
    std::int64_t At = 0;
    std::optional<order::Order> Order;
    std::string PrinterID;
    std::string Purpose;
    int Copy = 0;
    bool Ok = false;
    int Attempts = 0;
    std::string Error;

    template <class V>
    void describe(V& v) {
      v("op", Op);
      v("id", ID);
      v("run", Run);
      v("at", At);
      v("order", Order, json::omitEmpty);
      v("printerId", PrinterID, json::omitEmpty);
      v("purpose", Purpose, json::omitEmpty);
      v("copy", Copy, json::omitEmpty);
      v("ok", Ok, json::omitEmpty);
      v("attempts", Attempts, json::omitEmpty);
      v("error", Error, json::omitEmpty);
    }
  };

  struct Run {
    /// Place in the queue order across all orders.
    std::int64_t seq = 0;
    std::string printerId;
    std::string purpose;
    bool open = true;
    std::map<PrintJob, bool> completed;
    /// The pass's records as written, kept for rewriting the file.
    std::vector<std::string> lines;
  };

  struct Entry {
    order::Order order;
    std::int64_t queuedAt = 0;
    std::int64_t lastActivity = 0;
    bool listed = true;
    std::string failure;
    /// Latest outcome of each print, and the order the prints were first made in.
    std::map<PrintJob, PrintOutcome> outcomes;
    std::vector<PrintJob> printOrder;
    std::vector<Run> runs;
  };

  /// Applies one record to the state; false when it does not fit (unknown order or pass).
  bool applyUnsafe(const Record& record, std::string line);
  /// Applies a record made now and writes it.
  void commitUnsafe(Record record);
  void writeUnsafe(const std::string& lines, bool mayRewrite);
  Result<void> rewriteUnsafe();
  void load();
  void pruneUnsafe(std::int64_t nowMs);
  void reportUnsafe(const Error& error);
  std::int64_t nowMs() const;
  static OrderRun toRun(const Entry& entry, const Run& run);

  std::string path_;
  JournalOptions options_;

  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::int64_t nextSeq_ = 0;
  /// The pass being printed: order id and pass number.
  std::optional<std::pair<std::string, int>> printing_;
  AppendFile file_;
  bool broken_ = false;
  /// The latest write failure's message while `broken_`.
  std::string lastError_;
  std::size_t appended_ = 0;
};

}  // namespace brivex::order
