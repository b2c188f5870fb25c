#pragma once
// The order book kept on disk: the book decides, the journal file keeps its records, so
// that a restart, a crash or a power cut loses no order and prints nothing twice that it
// can know was printed. Every start rewrites the journal with the records still needed,
// dropping orders whose last activity is older than the retention time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "order/journal_file.hpp"
#include "order/order_book.hpp"

namespace brivex::order {

/// Construction settings; the defaults are the production values.
struct OrderStoreOptions {
  /// The clock whose wall time stamps the records and ages the orders.
  const Clock* clock = &systemClock();
  /// Orders whose last activity is older than this are forgotten.
  std::chrono::hours keepFor{24};
  /// Told of every write that fails (at open, and each record that misses the disk) with
  /// the error. Called with the store's lock held: it must not call back into the store.
  std::function<void(const Error&)> onWriteError;
  /// Told when the file is written again after a failure. Called with the lock held.
  std::function<void()> onWriteRecovered;
  /// The file is rewritten without superseded records once this many appends were made,
  /// when the next pass ends.
  std::size_t compactAfter = 4096;
};

/// The order book and its journal under one lock. Every operation is safe from any
/// thread; each change is on the disk before the call that made it returns (unless
/// writing fails: then the store goes on in memory, and the next change tries a full
/// rewrite).
class OrderStore {
 public:
  /// Told, under the store's lock, of a pass just queued: an announcement made here comes
  /// before anything the pass's printing reports. It must not call back into the store.
  using OnQueued = std::function<void(const OrderPass&)>;

  /// Replays the journal at `path` (a missing file is an empty journal) and rewrites it.
  /// An empty path keeps everything in memory only.
  explicit OrderStore(std::string path, OrderStoreOptions options = {});
  OrderStore(const OrderStore&) = delete;
  OrderStore& operator=(const OrderStore&) = delete;

  /// See `OrderBook::admit`; `onQueued` is told of the pass when one was queued.
  Admission admit(const Order& order, const OnQueued& onQueued = {});
  /// See `OrderBook::queue`.
  OrderPass queued(const Order& order);
  /// See `OrderBook::reprint`; `onQueued` is told of the pass when one was queued.
  Result<Reprinted> reprint(const std::string& id, const std::string& printerId, const std::string& purpose,
                            const std::vector<PrintJob>& planned = {}, const OnQueued& onQueued = {});

  /// Sleeps until a pass waits in the queue, `wake` is called, `within` of the store's
  /// clock passed (none: no limit) or `stop` is raised; false only for `stop`.
  bool waitForWork(std::stop_token stop, std::optional<std::chrono::nanoseconds> within);
  /// Ends a `waitForWork` in progress, or the next one at once.
  void wake();
  /// See `OrderBook::takeNext`.
  std::optional<OrderPass> takeNext();

  /// See `OrderBook::printed`.
  void printed(const OrderPass& pass, const PrintJob& job, bool ok, int attempts, const std::string& error,
               const std::string& via = {});
  /// See `OrderBook::held`.
  void held(const OrderPass& pass, const PrintJob& job, const std::string& error);
  /// See `OrderBook::rerouted`.
  void rerouted(const OrderPass& pass, const PrintJob& job, const PrintRoute& route);
  /// See `OrderBook::finished`.
  bool finished(const OrderPass& pass, const std::string& failure = {});
  /// See `OrderBook::heldPrints`.
  std::vector<OrderBook::HeldPrint> heldPrints() const;
  /// See `OrderBook::release`.
  bool release(const std::string& orderId, int pass);
  /// See `OrderBook::cleared`.
  void cleared(const std::vector<OrderPass>& passes);
  /// Empties the queue (see `OrderBook::clearQueue`), with one flush.
  std::vector<OrderPass> clearQueue();

  /// See `OrderBook::queuedOrders`.
  std::vector<Order> queuedOrders() const;
  /// See `OrderBook::queueLength`.
  std::size_t queueLength() const;
  /// See `OrderBook::readyLength`.
  std::size_t readyLength() const;
  /// See `OrderBook::orderOf`.
  std::optional<Order> orderOf(const std::string& id) const;
  /// See `OrderBook::pending`.
  std::vector<OrderPass> pending() const;
  /// See `OrderBook::list`.
  std::vector<OrderSummary> list(std::size_t limit) const;

  /// False while the file cannot be written.
  bool writable() const;
  /// Whether the file is being written, and if not, why (the latest failure). A journal
  /// whose file could not be read stays unhealthy for the life of the process: it is
  /// never written over.
  JournalHealth health() const;

 private:
  /// Writes what the book recorded since the last write; the journal may be compacted
  /// only when `mayCompact` (after a pass ended: never while an order is on its way in).
  void writeUnsafe(bool mayCompact);
  void forgetOldUnsafe(bool evenQueued);

  /// Ends the current `waitForWork`, whether it waits on the clock or on the condition.
  void notifyWaiters();

  const Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable_any queueChanged_;
  /// The wake source of the `waitForWork` in progress, if any; `woken_` when `wake` came
  /// while none was.
  std::stop_source waking_{std::nostopstate};
  bool woken_ = false;
  OrderBook book_;
  JournalFile file_;
  std::chrono::hours keepFor_;
};

}  // namespace brivex::order
