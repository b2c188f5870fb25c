/*
 * Wraps an in-memory order book in one mutex and a journal file. Methods that record a change take
 * the lock, let the book decide, then hand its new records to the file before unlocking; queries
 * only lock and return the book's answer. A consumer can sleep in waitForWork, fetch a pass with
 * takeNext and report back through printed, held, rerouted and finished. Methods ending in Unsafe
 * expect the lock to be held, while notifyWaiters takes it itself and so must run after it is
 * released.
 */
#include "order/order_store.hpp"

#include <algorithm>
#include <utility>

#include "common/logger.hpp"
#include "common/strings.hpp"

namespace brivex::order {

OrderStore::OrderStore(std::string path, OrderStoreOptions options)
    : clock_(*options.clock),
      book_(*options.clock, options.keepFor),
      file_(std::move(path), JournalFileOptions{std::move(options.onWriteError), std::move(options.onWriteRecovered),
                                                options.compactAfter}),
      keepFor_(options.keepFor) {
  std::lock_guard lock(mu_);
  // When the read fails, leave before the rewrite, which would replace the unread journal with an
  // incomplete book.
  if (!file_.read([this](const JournalRecord& record) { return book_.apply(record); })) return;
  // Prune before rewriting, so that forgotten orders are left out of the new file.
  forgetOldUnsafe(true);
  file_.rewrite(book_.liveRecords());
}

void OrderStore::forgetOldUnsafe(bool evenQueued) {
  for (const auto& order : book_.prune(evenQueued)) {
    // formatDuration takes nanoseconds, so a keepFor_ of 24 hours is passed as 86400000000000.
    logPrintf("Journal: order %lld (ID: %s) not printed within %s, forgotten", static_cast<long long>(order.OrderNum),
              order.ID.c_str(), formatDuration(std::chrono::nanoseconds(keepFor_).count()).c_str());
  }
}

void OrderStore::writeUnsafe(bool mayCompact) {
  // The live records go in as a function, so the full list is built only if the file asks for it.
  file_.append(book_.takeRecords(), mayCompact, [this] { return book_.liveRecords(); });
}

Admission OrderStore::admit(const Order& order, const OnQueued& onQueued) {
  Admission admission;
  {
    std::lock_guard lock(mu_);
    forgetOldUnsafe(false);
    admission = book_.admit(order);
    if (admission != Admission::queued) return admission;
    // On the disk before it counts as queued: from here a crash cannot lose it.
    writeUnsafe(false);
    // Relies on the book adding the new pass at the end of its pending list; the lock keeps other
    // threads from adding one in between.
    if (onQueued) onQueued(book_.pending().back());
  }
  notifyWaiters();
  return admission;
}

OrderPass OrderStore::queued(const Order& order) {
  OrderPass pass;
  {
    std::lock_guard lock(mu_);
    forgetOldUnsafe(false);
    pass = book_.queue(order);
    writeUnsafe(false);
  }
  notifyWaiters();
  return pass;
}

Result<Reprinted> OrderStore::reprint(const std::string& id, const std::string& printerId, const std::string& purpose,
                                      const std::vector<PrintJob>& planned, const OnQueued& onQueued) {
  Result<Reprinted> reprinted;
  {
    std::lock_guard lock(mu_);
    reprinted = book_.reprint(id, printerId, purpose, planned);
    // An error, or a success without a pass, leaves nothing to write, announce or wake for.
    if (!reprinted || !reprinted->pass) return reprinted;
    writeUnsafe(false);
    if (onQueued) onQueued(*reprinted->pass);
  }
  notifyWaiters();
  return reprinted;
}

bool OrderStore::waitForWork(std::stop_token stop, std::optional<std::chrono::nanoseconds> within) {
  std::stop_source waking;
  {
    std::unique_lock lock(mu_);
    // The exchange uses up the wake request; when a pass is ready the flag is not looked at and
    // stays set.
    if (book_.readyLength() > 0 || std::exchange(woken_, false)) return true;
    if (!within) {
      // On stop this returns the predicate's value, so work that is already there still gives
      // true.
      return queueChanged_.wait(lock, stop, [&] { return book_.readyLength() > 0 || std::exchange(woken_, false); });
    }
    // Published under the same lock as the check above, so a pass queued before the sleep begins
    // still finds this source and cuts the sleep short.
    waking_ = waking;
  }
  // The wait is on the store's clock, so that a test can move time past it; a queued
  // pass or `wake` ends it early through its stop source.
  {
    std::stop_callback forward(stop, [&waking] { waking.request_stop(); });
    // A negative limit, say -5 ms, becomes a sleep of zero.
    clock_.sleepFor(std::max(*within, std::chrono::nanoseconds(0)), waking.get_token());
  }
  std::lock_guard lock(mu_);
  waking_ = std::stop_source(std::nostopstate);
  return !stop.stop_requested();
}

void OrderStore::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  notifyWaiters();
}

void OrderStore::notifyWaiters() {
  std::stop_source waking{std::nostopstate};
  {
    std::lock_guard lock(mu_);
    waking = waking_;
  }
  // The copy shares its stop state with the waiter's source. Requesting the stop runs callbacks on
  // this thread, hence outside the lock.
  if (waking.stop_possible()) waking.request_stop();
  queueChanged_.notify_all();
}

// Can be empty even after waitForWork returned true, since a wake or an elapsed limit also gives
// true.
std::optional<OrderPass> OrderStore::takeNext() {
  std::lock_guard lock(mu_);
  return book_.takeNext();
}

void OrderStore::printed(const OrderPass& pass, const PrintJob& job, bool ok, int attempts, const std::string& error,
                         const std::string& via) {
  std::lock_guard lock(mu_);
  book_.printed(pass, job, ok, attempts, error, via);
  writeUnsafe(false);
}

void OrderStore::held(const OrderPass& pass, const PrintJob& job, const std::string& error) {
  std::lock_guard lock(mu_);
  book_.held(pass, job, error);
  writeUnsafe(false);
}

void OrderStore::rerouted(const OrderPass& pass, const PrintJob& job, const PrintRoute& route) {
  std::lock_guard lock(mu_);
  book_.rerouted(pass, job, route);
  writeUnsafe(false);
}

bool OrderStore::finished(const OrderPass& pass, const std::string& failure) {
  std::lock_guard lock(mu_);
  const bool ended = book_.finished(pass, failure);
  // The file may compact only if this call ended the pass.
  writeUnsafe(ended);
  return ended;
}

std::vector<OrderBook::HeldPrint> OrderStore::heldPrints() const {
  std::lock_guard lock(mu_);
  return book_.heldPrints();
}

bool OrderStore::release(const std::string& orderId, int pass) {
  bool released;
  {
    std::lock_guard lock(mu_);
    released = book_.release(orderId, pass);
  }
  if (released) notifyWaiters();
  return released;
}

void OrderStore::cleared(const std::vector<OrderPass>& passes) {
  std::lock_guard lock(mu_);
  book_.cleared(passes);
  // One flush for the whole queue.
  writeUnsafe(true);
}

std::vector<OrderPass> OrderStore::clearQueue() {
  std::lock_guard lock(mu_);
  auto passes = book_.clearQueue();
  writeUnsafe(true);
  return passes;
}

std::vector<Order> OrderStore::queuedOrders() const {
  std::lock_guard lock(mu_);
  return book_.queuedOrders();
}

std::size_t OrderStore::queueLength() const {
  std::lock_guard lock(mu_);
  return book_.queueLength();
}

std::size_t OrderStore::readyLength() const {
  std::lock_guard lock(mu_);
  return book_.readyLength();
}

std::optional<Order> OrderStore::orderOf(const std::string& id) const {
  std::lock_guard lock(mu_);
  return book_.orderOf(id);
}

std::vector<OrderPass> OrderStore::pending() const {
  std::lock_guard lock(mu_);
  return book_.pending();
}

std::vector<OrderSummary> OrderStore::list(std::size_t limit) const {
  std::lock_guard lock(mu_);
  return book_.list(limit);
}

// Takes no lock here because health does, and the mutex is not recursive.
bool OrderStore::writable() const { return health().Ok; }

JournalHealth OrderStore::health() const {
  std::lock_guard lock(mu_);
  return file_.health();
}

}  // namespace brivex::order
