/*
 * Keeps the state of each order and its printing passes as a machine driven by journal records. A
 * change made now is built as a record and goes through `commit` to `apply`, the same function
 * that replays a journal, so live and replayed state follow the same rules. A pass starts in
 * `queue_`, moves to `printing_` with `takeNext`, gets its results through `printed`, `held` and
 * `rerouted`, and leaves with `finished`, which either ends it or sets it aside in `parked_`.
 * Taking, parking, releasing and pruning change memory alone and write no record. Arrival order
 * across these containers rests on each pass's `seq`.
 */
#include "order/order_book.hpp"

#include <algorithm>

namespace brivex::order {

namespace {

// Splits milliseconds into whole seconds and a nanosecond part that is not negative. Division
// truncates toward zero, so a time before the epoch needs the borrow: -1 ms gives 0 and -1, which
// becomes second -1 with 999000000 ns.
Timestamp fromMillis(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return Timestamp::fromUnix(seconds, rest * 1000000);
}

/// A record of `op` about one print of `pass`, stamped `at`.
JournalRecord printRecord(const char* op, const OrderPass& pass, const PrintJob& job, std::int64_t at) {
  JournalRecord record;
  record.Op = op;
  record.ID = pass.order.ID;
  record.Run = pass.number;
  record.At = at;
  record.PrinterID = job.printerId;
  record.Purpose = job.purpose;
  record.Copy = job.copy;
  return record;
}

}  // namespace

OrderBook::OrderBook(const Clock& clock, std::chrono::hours keepFor) : clock_(clock), keepFor_(keepFor) {}

std::int64_t OrderBook::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
}

// Checks that a record fits before changing anything that lasts, and returns false otherwise. A
// pass's records must arrive in order: its queue or reprint record first, with `Run` equal to the
// number of passes the order already has, then the records that refer to it.
bool OrderBook::apply(JournalRecord record) {
  if (record.Op == kRecordQueue) {
    if (!record.Order) return false;
    // Asked before `operator[]`, which creates a missing entry. A refused record must remove an
    // entry created just here, but leave one that was already known.
    const bool known = entries_.contains(record.ID);
    Entry& entry = entries_[record.ID];
    if (record.Run != static_cast<int>(entry.passes.size())) {
      if (!known) entries_.erase(record.ID);
      return false;
    }
    entry.order = *record.Order;
    entry.queuedAt = record.At;
    entry.admittedAt = record.At;
    entry.listed = true;
    entry.failure.clear();
    entry.lastActivity = record.At;
    Pass pass;
    pass.seq = nextSeq_++;
    pass.records.push_back(std::move(record));
    entry.passes.push_back(std::move(pass));
    // The record has been moved into the pass, so the id is read back from there. `Run` equals the
    // index of the new pass.
    queue_.emplace_back(entry.passes.back().records.front().ID, static_cast<int>(entry.passes.size()) - 1);
    return true;
  }
  auto it = entries_.find(record.ID);
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  // A reprint leaves `queuedAt` and `admittedAt` alone: the order keeps its place in the list, and
  // its duplicate window does not start again.
  if (record.Op == kRecordReprint) {
    if (record.Run != static_cast<int>(entry.passes.size())) return false;
    entry.lastActivity = record.At;
    entry.listed = true;
    entry.failure.clear();
    Pass pass;
    pass.seq = nextSeq_++;
    pass.printerId = record.PrinterID;
    pass.purpose = record.Purpose;
    for (const auto& skipped : record.Except) pass.skip.insert({skipped.PrinterID, skipped.Purpose, skipped.Copy});
    // The id is copied into the queue before the record is moved away on the next line.
    queue_.emplace_back(record.ID, record.Run);
    pass.records.push_back(std::move(record));
    entry.passes.push_back(std::move(pass));
    return true;
  }
  // Guards the index below; a record may name a pass that this order does not have.
  if (record.Run < 0 || record.Run >= static_cast<int>(entry.passes.size())) return false;
  Pass& pass = entry.passes[static_cast<std::size_t>(record.Run)];
  // `key` and `job` are copies, so they stay valid when the record is moved into the pass at the
  // end.
  const PassKey key(record.ID, record.Run);
  const PrintJob job{record.PrinterID, record.Purpose, record.Copy};
  if (record.Op == kRecordPrint) {
    pass.completed[job] = record.Ok;
    // A print made again by a later pass keeps its first place in the list and has its outcome
    // replaced.
    if (!entry.outcomes.contains(job)) entry.printOrder.push_back(job);
    entry.outcomes[job] = PrintOutcome{record.PrinterID, record.Purpose, record.Ok ? kOrderPrinted : kOrderFailed,
                                       record.Attempts,  record.Error,   fromMillis(record.At),
                                       record.Via};
    // The last held print of a pass waiting aside is made: the pass goes on with the rest.
    if (pass.held.erase(job) > 0 && pass.held.empty() && parked_.erase(key) > 0) enqueueInOrder(key);
  } else if (record.Op == kRecordHold) {
    if (!pass.open) return false;
    // `try_emplace` keeps the time of the first hold: with holds at 1000 and 5000, `since` is 1000
    // both times, and the outcome shows that time while its error is the newer one.
    const std::int64_t since = pass.held.try_emplace(job, record.At).first->second;
    if (!entry.outcomes.contains(job)) entry.printOrder.push_back(job);
    entry.outcomes[job] = PrintOutcome{record.PrinterID, record.Purpose,    kOrderHeld, record.Attempts,
                                       record.Error,     fromMillis(since), {}};
    // Read back from the journal, the pass waits aside again; while it is being printed,
    // it goes aside when it ends (`finished`).
    if (!(printing_ && *printing_ == key)) {
      std::erase(queue_, key);
      parked_.insert(key);
    }
  } else if (record.Op == kRecordRoute) {
    if (record.Via.empty()) return false;
    pass.routed[job] = PrintRoute{record.Via, record.Duplicate};
  } else if (record.Op == kRecordDone || record.Op == kRecordClear) {
    // Must run before `held` is emptied below, as it walks the held prints. An outcome that said
    // "paper out" becomes "cleared from the queue while held: paper out".
    if (record.Op == kRecordClear) {
      // A held print cleared away is not made: it failed, and says why.
      for (const auto& [heldJob, since] : pass.held) {
        PrintOutcome& outcome = entry.outcomes[heldJob];
        outcome.State = kOrderFailed;
        outcome.Error = "cleared from the queue while held: " + outcome.Error;
        outcome.At = fromMillis(record.At);
      }
    }
    pass.open = false;
    pass.held.clear();
    parked_.erase(key);
    std::erase(queue_, key);
    if (record.Op == kRecordDone) {
      // An empty error here means the pass ended normally, and wipes a failure left by an earlier
      // pass.
      entry.failure = record.Error;
    } else if (record.Run == 0 && entry.outcomes.empty() && entry.failure.empty()) {
      // Hides the order but keeps its entry, so `admit` still finds the id and its window. A held
      // print has already left an outcome, so an order cleared while held stays in the list.
      entry.listed = false;
    }
  } else {
    return false;
  }
  // A record with an earlier time than one already applied must not make the order look older to
  // `prune`.
  entry.lastActivity = std::max(entry.lastActivity, record.At);
  pass.records.push_back(std::move(record));
  return true;
}

// Applies first and keeps the copy for the journal only when it fitted, so a refused change leaves
// no record. The copy is needed because `apply` takes the record over.
bool OrderBook::commit(JournalRecord record) {
  JournalRecord kept = record;
  if (!apply(std::move(record))) return false;
  made_.push_back(std::move(kept));
  return true;
}

// Activity exactly at the limit is still kept. No record is made, so replaying a journal that
// still holds the order's records brings it back until the next prune.
std::vector<Order> OrderBook::prune(bool evenQueued) {
  const std::int64_t limit = nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(keepFor_).count();
  std::vector<Order> forgotten;
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = item.second;
    if (entry.lastActivity >= limit) return false;
    const bool parked =
        std::any_of(parked_.begin(), parked_.end(), [&](const PassKey& key) { return key.first == item.first; });
    const bool busy = parked || isQueued(item.first) || (printing_ && printing_->first == item.first);
    if (busy && !evenQueued) return false;
    // Keys must go from `parked_` and `queue_` together with the entry: `seqOf` looks the entry up
    // with `at`, which throws for a key left behind.
    std::erase_if(parked_, [&](const PassKey& key) { return key.first == item.first; });
    if (std::any_of(entry.passes.begin(), entry.passes.end(), [](const Pass& p) { return p.open; })) {
      forgotten.push_back(entry.order);
    }
    std::erase_if(queue_, [&](const PassKey& key) { return key.first == item.first; });
    return true;
  });
  return forgotten;
}

bool OrderBook::isQueued(const std::string& id) const {
  return std::any_of(queue_.begin(), queue_.end(), [&](const PassKey& key) { return key.first == id; });
}

bool OrderBook::isWaiting(const std::string& id) const {
  return isQueued(id) || (printing_ && printing_->first == id) ||
         std::any_of(parked_.begin(), parked_.end(), [&](const PassKey& key) { return key.first == id; });
}

// The key must name an existing order and pass: an unknown id throws, and the pass number is not
// checked.
std::int64_t OrderBook::seqOf(const PassKey& key) const {
  return entries_.at(key.first).passes[static_cast<std::size_t>(key.second)].seq;
}

// Inserts before the first pass with a larger `seq`, so a queue of 3 and 7 receiving 5 becomes 3,
// 5, 7. This relies on the queue being sorted already, which holds because new passes get the
// highest `seq` and join at the end.
void OrderBook::enqueueInOrder(const PassKey& key) {
  const std::int64_t seq = seqOf(key);
  auto at = std::find_if(queue_.begin(), queue_.end(), [&](const PassKey& queued) { return seqOf(queued) > seq; });
  queue_.insert(at, key);
}

// The window is 300000 ms: an id let in 299999 ms ago is refused, one let in exactly 300000 ms ago
// goes on to the waiting check. Restarting the window for a waiting order is not journalled; a
// replay takes it from the queue record's time.
Admission OrderBook::admit(const Order& order) {
  const std::int64_t now = nowMs();
  const std::int64_t window = std::chrono::duration_cast<std::chrono::milliseconds>(orderDedupeWindow).count();
  auto it = entries_.find(order.ID);
  if (it != entries_.end() && now - it->second.admittedAt < window) return Admission::recentDuplicate;
  if (it != entries_.end() && isWaiting(order.ID)) {
    // Announced again after its window (a restart that took longer, a print held for its
    // printer) while it still waits: it prints once, and the window starts again.
    it->second.admittedAt = now;
    return Admission::stillQueued;
  }
  queue(order);
  return Admission::queued;
}

OrderPass OrderBook::queue(const Order& order) {
  JournalRecord record;
  record.Op = kRecordQueue;
  record.ID = order.ID;
  auto it = entries_.find(order.ID);
  // Set to the next free pass number, which `apply` demands; that is why the commit fits and the
  // lookup after it finds the entry.
  record.Run = it == entries_.end() ? 0 : static_cast<int>(it->second.passes.size());
  record.At = nowMs();
  record.Order = order;
  commit(std::move(record));
  const Entry& entry = entries_.at(order.ID);
  return toPass(entry, entry.passes.back());
}

Result<Reprinted> OrderBook::reprint(const std::string& id, const std::string& printerId, const std::string& purpose,
                                     const std::vector<PrintJob>& planned) {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    return fail(Error("order " + id + " not found", std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  OrderPass filter;
  filter.printerId = printerId;
  filter.purpose = purpose;
  // A print an open pass still holds comes out from that pass, once: not again from this.
  std::set<PrintJob> held;
  // The set merges a print that several open passes hold into one. The filter has an empty `skip`,
  // so it selects by printer and purpose alone.
  for (const auto& pass : it->second.passes) {
    if (!pass.open) continue;
    for (const auto& [job, since] : pass.held) {
      if (filter.selects(job)) held.insert(job);
    }
  }
  Reprinted out;
  out.held.assign(held.begin(), held.end());
  // With planned prints A and B and only A held, a pass is still queued, with A in `Except`. An
  // empty `planned` does not stop the reprint, even when prints are held.
  if (!planned.empty() &&
      std::all_of(planned.begin(), planned.end(), [&](const PrintJob& job) { return held.contains(job); })) {
    return out;
  }
  JournalRecord record;
  record.Op = kRecordReprint;
  record.ID = id;
  record.Run = static_cast<int>(it->second.passes.size());
  record.At = nowMs();
  record.PrinterID = printerId;
  record.Purpose = purpose;
  for (const auto& job : held) record.Except.push_back({job.printerId, job.purpose, job.copy});
  commit(std::move(record));
  // The map iterator survives the commit, but the vector of passes may have been reallocated, so
  // the new pass is looked up afresh.
  out.pass = toPass(it->second, it->second.passes.back());
  return out;
}

// Marks the pass as printing, which makes `apply` leave a hold on it to `finished` instead of
// parking it at once.
std::optional<OrderPass> OrderBook::takeNext() {
  while (!queue_.empty()) {
    PassKey key = std::move(queue_.front());
    queue_.pop_front();
    auto it = entries_.find(key.first);
    if (it == entries_.end()) continue;
    printing_ = key;
    OrderPass pass = toPass(it->second, it->second.passes[static_cast<std::size_t>(key.second)]);
    const std::int64_t seq = seqOf(key);
    for (const auto& waiting : parked_) {
      // Only passes that arrived earlier count: when pass 5 is taken while 2 and 9 wait aside, the
      // printers held by 2 go into `heldAhead` and those of 9 do not.
      if (seqOf(waiting) > seq) continue;
      for (const auto& [job, since] :
           entries_.at(waiting.first).passes[static_cast<std::size_t>(waiting.second)].held) {
        pass.heldAhead.insert(job.printerId);
      }
    }
    return pass;
  }
  return std::nullopt;
}

void OrderBook::printed(const OrderPass& pass, const PrintJob& job, bool ok, int attempts, const std::string& error,
                        const std::string& via) {
  JournalRecord record = printRecord(kRecordPrint, pass, job, nowMs());
  record.Ok = ok;
  record.Attempts = attempts;
  record.Error = ok ? std::string() : error;
  record.Via = via;
  commit(std::move(record));
}

void OrderBook::held(const OrderPass& pass, const PrintJob& job, const std::string& error) {
  auto it = entries_.find(pass.order.ID);
  if (it == entries_.end() || pass.number < 0 || pass.number >= static_cast<int>(it->second.passes.size())) return;
  // A repeated hold makes no record, so retries of a released pass do not grow the journal and the
  // first hold's time and error stay.
  if (it->second.passes[static_cast<std::size_t>(pass.number)].held.contains(job)) return;
  JournalRecord record = printRecord(kRecordHold, pass, job, nowMs());
  record.Error = error;
  commit(std::move(record));
}

void OrderBook::rerouted(const OrderPass& pass, const PrintJob& job, const PrintRoute& route) {
  JournalRecord record = printRecord(kRecordRoute, pass, job, nowMs());
  record.Via = route.via;
  record.Duplicate = route.duplicate;
  commit(std::move(record));
}

// Call it once the pass's prints are recorded, since the remaining holds decide the result. A
// parked pass gets no record, and its `failure` is dropped; replay parks it again from its hold
// records.
bool OrderBook::finished(const OrderPass& pass, const std::string& failure) {
  const PassKey key(pass.order.ID, pass.number);
  if (printing_ && *printing_ == key) printing_.reset();
  if (auto it = entries_.find(pass.order.ID); it != entries_.end() && pass.number >= 0 &&
                                              pass.number < static_cast<int>(it->second.passes.size()) &&
                                              !it->second.passes[static_cast<std::size_t>(pass.number)].held.empty()) {
    // A print of it waits for its printer: the pass stays open, aside, until released.
    parked_.insert(key);
    return false;
  }
  JournalRecord record;
  record.Op = kRecordDone;
  record.ID = pass.order.ID;
  record.Run = pass.number;
  record.At = nowMs();
  record.Error = failure;
  commit(std::move(record));
  return true;
}

std::vector<OrderBook::HeldPrint> OrderBook::heldPrints() const {
  std::vector<HeldPrint> out;
  // Ordered by order id and pass number, the order of the set, not by arrival. A released pass is
  // left out even though its holds remain.
  for (const auto& [id, number] : parked_) {
    const Pass& pass = entries_.at(id).passes[static_cast<std::size_t>(number)];
    for (const auto& [job, since] : pass.held) out.push_back(HeldPrint{id, number, job, since});
  }
  return out;
}

// The holds stay in the pass when it returns to the queue. A print record removes its hold; if any
// is left when the pass finishes, it is parked again.
bool OrderBook::release(const std::string& orderId, int pass) {
  const PassKey key(orderId, pass);
  if (parked_.erase(key) == 0) return false;
  enqueueInOrder(key);
  return true;
}

void OrderBook::cleared(const std::vector<OrderPass>& passes) {
  const std::int64_t now = nowMs();
  for (const auto& pass : passes) {
    JournalRecord record;
    record.Op = kRecordClear;
    record.ID = pass.order.ID;
    record.Run = pass.number;
    record.At = now;
    commit(std::move(record));
  }
}

std::vector<OrderBook::PassKey> OrderBook::waitingInOrder() const {
  std::vector<PassKey> keys(queue_.begin(), queue_.end());
  keys.insert(keys.end(), parked_.begin(), parked_.end());
  // `parked_` is sorted by order id, so the joined keys have to be sorted by `seq` to give arrival
  // order.
  std::sort(keys.begin(), keys.end(), [&](const PassKey& a, const PassKey& b) { return seqOf(a) < seqOf(b); });
  return keys;
}

std::vector<OrderPass> OrderBook::clearQueue() {
  std::vector<OrderPass> passes;
  for (const auto& [id, number] : waitingInOrder()) {
    const Entry& entry = entries_.at(id);
    passes.push_back(toPass(entry, entry.passes[static_cast<std::size_t>(number)]));
  }
  // Cleared after the copies are taken, because clearing empties each pass's `held`, which the
  // caller gets to see in the returned passes.
  cleared(passes);
  return passes;
}

std::vector<Order> OrderBook::queuedOrders() const {
  std::vector<Order> orders;
  // An order with two waiting passes appears twice, once for each.
  for (const auto& [id, number] : waitingInOrder()) orders.push_back(entries_.at(id).order);
  return orders;
}

OrderPass OrderBook::toPass(const Entry& entry, const Pass& pass) {
  OrderPass out;
  out.order = entry.order;
  // The number comes from the pass's address within the vector, so `pass` must be an element of
  // `entry.passes` itself, not a copy. `heldAhead` stays empty here; `takeNext` fills it.
  out.number = static_cast<int>(&pass - entry.passes.data());
  out.printerId = pass.printerId;
  out.purpose = pass.purpose;
  out.completed = pass.completed;
  out.held = pass.held;
  out.routed = pass.routed;
  out.skip = pass.skip;
  return out;
}

std::optional<Order> OrderBook::orderOf(const std::string& id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.order;
}

std::vector<OrderPass> OrderBook::pending() const {
  std::vector<std::pair<std::int64_t, OrderPass>> open;
  for (const auto& [id, entry] : entries_) {
    for (const auto& pass : entry.passes) {
      if (pass.open) open.emplace_back(pass.seq, toPass(entry, pass));
    }
  }
  // Compares `seq` alone; `OrderPass` has no ordering for the pair's own comparison to use.
  std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OrderPass> out;
  out.reserve(open.size());
  for (auto& [seq, pass] : open) out.push_back(std::move(pass));
  return out;
}

std::vector<OrderSummary> OrderBook::list(std::size_t limit) const {
  const std::int64_t since = nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(keepFor_).count();
  std::vector<const std::pair<const std::string, Entry>*> shown;
  for (const auto& item : entries_) {
    // Uses the same limit as `prune`, so an expired order drops out of the list even before it is
    // forgotten.
    if (item.second.listed && item.second.lastActivity >= since) shown.push_back(&item);
  }
  std::sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) {
    if (a->second.queuedAt != b->second.queuedAt) return a->second.queuedAt > b->second.queuedAt;
    // Breaks a tie within the same millisecond. `front` is valid because `apply` does not leave an
    // entry without a pass.
    return a->second.passes.front().seq > b->second.passes.front().seq;
  });
  if (shown.size() > limit) shown.resize(limit);

  std::vector<OrderSummary> out;
  out.reserve(shown.size());
  for (const auto* item : shown) {
    const Entry& entry = item->second;
    OrderSummary summary;
    summary.ID = item->first;
    summary.OrderNum = entry.order.OrderNum;
    summary.Name = entry.order.Name;
    summary.QueuedAt = fromMillis(entry.queuedAt);
    summary.Error = entry.failure;
    int printedCount = 0;
    int failedCount = 0;
    // Counts the latest outcome of each print across all passes. A held print adds to neither
    // count.
    for (const auto& job : entry.printOrder) {
      const PrintOutcome& outcome = entry.outcomes.at(job);
      if (outcome.State == kOrderPrinted) ++printedCount;
      if (outcome.State == kOrderFailed) ++failedCount;
      summary.Prints.push_back(outcome);
    }
    bool open = false;
    bool printingNow = false;
    bool waiting = false;
    for (std::size_t i = 0; i < entry.passes.size(); ++i) {
      if (!entry.passes[i].open) continue;
      const PassKey key(item->first, static_cast<int>(i));
      if (printing_ && *printing_ == key) printingNow = true;
      if (parked_.contains(key)) {
        waiting = true;
      } else {
        open = true;
      }
    }
    // The most active state wins: a pass being printed hides a queued one, and a queued one hides
    // one waiting aside. With all passes ended the counts decide: two printed and one failed is
    // partly failed, none printed and one failed is failed.
    if (printingNow) {
      summary.State = kOrderPrinting;
    } else if (open) {
      summary.State = kOrderQueued;
    } else if (waiting) {
      summary.State = kOrderHeld;
    } else if (!entry.failure.empty() || (failedCount > 0 && printedCount == 0)) {
      summary.State = kOrderFailed;
    } else if (failedCount > 0) {
      summary.State = kOrderPartlyFailed;
    } else {
      summary.State = kOrderPrinted;
    }
    out.push_back(std::move(summary));
  }
  return out;
}

// Sorting by `seq` also puts an order's pass 0 before its pass 1, which `apply` needs to accept
// their `Run` numbers.
std::vector<JournalRecord> OrderBook::liveRecords() const {
  std::vector<const Pass*> passes;
  for (const auto& [id, entry] : entries_) {
    for (const auto& pass : entry.passes) passes.push_back(&pass);
  }
  // Passes in their queue order, each followed by its own records: reading the journal
  // back gives the same state and the same queue order.
  std::sort(passes.begin(), passes.end(), [](const Pass* a, const Pass* b) { return a->seq < b->seq; });
  std::vector<JournalRecord> out;
  for (const Pass* pass : passes) out.insert(out.end(), pass->records.begin(), pass->records.end());
  return out;
}

// Empties the list as it hands it over, so each record comes out once. Records replayed through
// `apply` are not in it.
std::vector<JournalRecord> OrderBook::takeRecords() { return std::exchange(made_, {}); }

}  // namespace brivex::order
