/*
 * Keeps the state of orders and their print passes in memory and mirrors it to a line log. Public
 * calls take the lock, build a record, and pass it through applyUnsafe, which load also uses to
 * replay the file, so live changes and replayed ones follow the same rules. Each accepted record's
 * text is stored with its pass, and a rewrite of the file is just those stored lines joined in
 * queue order. Methods ending in Unsafe expect mu_ to be held already; the mutex is not recursive,
 * so they must not call the public ones. A write failure changes the health state but does not
 * undo the change in memory.
 */
#include "order/journal.hpp"

#include <algorithm>
#include <boost/crc.hpp>
#include <cstdio>

#include "common/file_util.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"

namespace brivex::order {

namespace {

// These words are stored in the file. Changing one makes applyUnsafe refuse records already
// written with the old word.
constexpr const char* kOpQueue = "queue";
constexpr const char* kOpReprint = "reprint";
constexpr const char* kOpPrint = "print";
constexpr const char* kOpDone = "done";
constexpr const char* kOpClear = "clear";

// Covers the JSON text alone, without the hex prefix or the line feed; encodeLine and checkedJson
// must both pass exactly that range or no line would match.
std::uint32_t checksum(std::string_view text) {
  boost::crc_32_type crc;
  crc.process_bytes(text.data(), text.size());
  return crc.checksum();
}

// The JSON must hold no raw line feed, because load splits the file at each one.
std::string encodeLine(std::string_view json) {
  char prefix[16];
  // Eight digits, a space and the terminating null take 10 of the 16 bytes. The zero padding
  // matters: checkedJson expects the space at index 8.
  std::snprintf(prefix, sizeof prefix, "%08x ", checksum(json));
  std::string line(prefix);
  line.append(json).push_back('\n');
  return line;
}

/// The JSON part of a line whose checksum matches; nothing otherwise.
std::optional<std::string_view> checkedJson(std::string_view line) {
  // Ten is the shortest possible record: eight digits, the space and one character of JSON. The
  // size test also makes reading line[8] valid.
  if (line.size() < 10 || line[8] != ' ') return std::nullopt;
  std::uint32_t expected = 0;
  for (char c : line.substr(0, 8)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit moves the earlier ones up by four bits, so "0000001f" gives 1, then 1 * 16 + 15 =
    // 31. Eight digits fill the 32 bits exactly. Uppercase digits are refused, as encodeLine
    // writes lowercase.
    expected = expected << 4 | static_cast<std::uint32_t>(digit);
  }
  std::string_view json = line.substr(9);
  if (checksum(json) != expected) return std::nullopt;
  return json;
}

Timestamp fromMillis(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division truncates toward zero, so an instant before 1970 leaves a negative rest. For -1 ms,
  // seconds 0 and rest -1 become seconds -1 and rest 999, which keeps the nanoseconds from being
  // negative.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return Timestamp::fromUnix(seconds, rest * 1000000);
}

}  // namespace

Journal::Journal(std::string path, JournalOptions options) : path_(std::move(path)), options_(std::move(options)) {
  load();
}

std::int64_t Journal::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(options_.now().time_since_epoch()).count();
}

// Replays the file, prunes, then rewrites it. Pruning comes before the rewrite so that expired
// orders are left out of the new file, as are lines that were skipped.
void Journal::load() {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  auto content = readFile(path_);
  if (!content && !content.error().is(std::errc::no_such_file_or_directory)) {
    // Unreadable is not empty: rewriting it would destroy what it holds, so this process
    // keeps its journal in memory only.
    logPrintf("Journal %s cannot be read: %s", path_.c_str(), content.error().message().c_str());
    broken_ = true;
    reportUnsafe(content.error());
    // With the path empty, writeUnsafe returns at once, so nothing resets broken_ and health keeps
    // reporting this error.
    path_.clear();
    return;
  }
  if (content) {
    std::string_view rest = *content;
    int lineNumber = 0;
    while (!rest.empty()) {
      ++lineNumber;
      auto end = rest.find('\n');
      if (end == std::string_view::npos) {
        // A crash during an append leaves the record without its line feed.
        logPrintf("Journal %s: skipped a torn record at its end (line %d)", path_.c_str(), lineNumber);
        break;
      }
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      if (line.empty()) continue;
      auto jsonText = checkedJson(line);
      std::optional<Record> record;
      if (jsonText) {
        if (auto parsed = json::unmarshal<Record>(*jsonText)) record = std::move(*parsed);
      }
      // The line feed cut off above is put back because a rewrite joins the stored lines as they
      // are. A record with a good checksum is also skipped here when it does not fit the state,
      // such as a print for an unknown order.
      if (!record || !applyUnsafe(*record, std::string(line) + "\n")) {
        logPrintf("Journal %s: skipped a damaged record on line %d", path_.c_str(), lineNumber);
      }
    }
  }
  pruneUnsafe(nowMs());
  if (auto rewritten = rewriteUnsafe(); !rewritten) {
    logPrintf("Journal write failed: %s", rewritten.error().message().c_str());
    // The path is kept here, unlike after a failed read, so the next record tries the rewrite
    // again.
    broken_ = true;
    reportUnsafe(rewritten.error());
  }
}

// Validates before it changes anything lasting, so a refused record leaves the state as it was. An
// accepted one stores its line with the pass it belongs to, which is what keeps it in later
// rewrites.
bool Journal::applyUnsafe(const Record& record, std::string line) {
  if (record.Op == kOpQueue) {
    if (!record.Order) return false;
    Entry& entry = entries_[record.ID];
    // A new pass must take the next free number: an order with passes 0 and 1 accepts only 2. The
    // lookup above may just have created the entry, so an empty one is removed again; other code
    // relies on each entry having at least one pass.
    if (record.Run != static_cast<int>(entry.runs.size())) {
      if (entry.runs.empty()) entries_.erase(record.ID);
      return false;
    }
    entry.order = *record.Order;
    entry.queuedAt = record.At;
    entry.listed = true;
    entry.failure.clear();
    entry.lastActivity = record.At;
    Run run;
    run.seq = nextSeq_++;
    run.lines.push_back(std::move(line));
    entry.runs.push_back(std::move(run));
    return true;
  }
  auto it = entries_.find(record.ID);
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  // A reprint needs an existing order and leaves queuedAt alone, so the order keeps its place in
  // the list and its de-duplication instant. It also brings back an order that had left the list
  // and clears an earlier failure of the whole order.
  if (record.Op == kOpReprint) {
    if (record.Run != static_cast<int>(entry.runs.size())) return false;
    entry.lastActivity = record.At;
    entry.listed = true;
    entry.failure.clear();
    Run run;
    run.seq = nextSeq_++;
    run.printerId = record.PrinterID;
    run.purpose = record.Purpose;
    run.lines.push_back(std::move(line));
    entry.runs.push_back(std::move(run));
    return true;
  }
  // The remaining operations act on an existing pass, so its number must be a valid index into
  // runs.
  if (record.Run < 0 || record.Run >= static_cast<int>(entry.runs.size())) return false;
  Run& run = entry.runs[static_cast<std::size_t>(record.Run)];
  if (record.Op == kOpPrint) {
    PrintJob job{record.PrinterID, record.Purpose, record.Copy};
    // The result is kept twice: completed belongs to this pass and tells a resumed pass what to
    // leave out, while outcomes holds the latest result across all passes for the list.
    run.completed[job] = record.Ok;
    // Must run before the assignment below, which inserts the key. A print that failed in pass 0
    // and succeeded in pass 1 thus keeps its first position and appears once, as printed.
    if (!entry.outcomes.contains(job)) entry.printOrder.push_back(job);
    entry.outcomes[job] = PrintOutcome{record.PrinterID, record.Purpose, record.Ok ? kOrderPrinted : kOrderFailed,
                                       record.Attempts,  record.Error,   fromMillis(record.At)};
  } else if (record.Op == kOpDone) {
    run.open = false;
    entry.failure = record.Error;
  } else if (record.Op == kOpClear) {
    run.open = false;
    // Clearing pass 1 or later, or a pass 0 with some outcome or failure, leaves the order listed.
    if (record.Run == 0 && entry.outcomes.empty() && entry.failure.empty()) entry.listed = false;
  } else {
    return false;
  }
  // The maximum keeps a record with an earlier stamp, for instance after the clock was set back,
  // from shortening the order's retention.
  entry.lastActivity = std::max(entry.lastActivity, record.At);
  run.lines.push_back(std::move(line));
  return true;
}

// Applies before writing, because a rewrite started by writeUnsafe takes its content from the
// stored lines and must already find this one there. A record that does not fit is not written.
void Journal::commitUnsafe(Record record) {
  std::string line = encodeLine(json::marshal(record));
  if (!applyUnsafe(record, line)) return;
  // The log is rewritten only after a pass ended, never while an order is on its way in
  // or out: the rewrite costs several syncs.
  writeUnsafe(line, record.Op == kOpDone);
}

void Journal::writeUnsafe(const std::string& lines, bool mayRewrite) {
  if (path_.empty()) return;
  if (!broken_) {
    auto appended = file_.append(lines);
    if (appended) {
      // Counts appends, not records: a batch from cleared adds one. Once the threshold is passed
      // without permission to rewrite, the count goes on growing until a call that has it.
      if (++appended_ >= options_.compactAfter && mayRewrite) {
        // Superseded records only cost space; a failed rewrite leaves the log as it was.
        if (auto rewritten = rewriteUnsafe(); !rewritten) {
          logPrintf("Journal rewrite failed: %s", rewritten.error().message().c_str());
        }
      }
      return;
    }
    logPrintf("Journal write failed: %s", appended.error().message().c_str());
    // The file may now end in half a record: only a full rewrite makes it whole again.
    file_.close();
    broken_ = true;
    reportUnsafe(appended.error());
    return;
  }
  // While broken, the lines passed in are not appended on their own; they are already in the
  // state, so the full rewrite includes them along with those missed earlier.
  if (auto rewritten = rewriteUnsafe(); !rewritten) {
    logPrintf("Journal write failed: %s", rewritten.error().message().c_str());
    // Every record that misses the disk is reported: a live channel that connected after
    // the first failure learns of it with the next order.
    reportUnsafe(rewritten.error());
    return;
  }
  broken_ = false;
  lastError_.clear();
  logPrintf("Journal %s is written again", path_.c_str());
  if (options_.onWriteRecovered) options_.onWriteRecovered();
}

Result<void> Journal::rewriteUnsafe() {
  // The pointers stay valid because entries_ does not change while the lock is held.
  std::vector<const Run*> runs;
  for (const auto& [id, entry] : entries_) {
    for (const auto& run : entry.runs) runs.push_back(&run);
  }
  // Passes in their queue order, each followed by its own records: reading the file back
  // gives the same state and the same queue order.
  std::sort(runs.begin(), runs.end(), [](const Run* a, const Run* b) { return a->seq < b->seq; });
  std::string content;
  for (const Run* run : runs) {
    for (const auto& line : run->lines) content += line;
  }
  // The old handle is closed before the file is replaced and a new one opened afterwards, so later
  // appends go to the file now at path_.
  file_.close();
  if (auto written = writeFileAtomic(path_, content, kSecretFileMode); !written) return written;
  auto opened = AppendFile::open(path_);
  if (!opened) return fail(opened.error());
  file_ = std::move(*opened);
  appended_ = 0;
  return {};
}

void Journal::pruneUnsafe(std::int64_t now) {
  const std::int64_t limit = now - std::chrono::duration_cast<std::chrono::milliseconds>(options_.keepFor).count();
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = item.second;
    // An order exactly at the limit is kept. An open pass does not protect an old order; it only
    // adds the log line below.
    if (entry.lastActivity >= limit) return false;
    bool open = std::any_of(entry.runs.begin(), entry.runs.end(), [](const Run& r) { return r.open; });
    if (open) {
      logPrintf("Journal: order %lld (ID: %s) not printed within %s, forgotten",
                static_cast<long long>(entry.order.OrderNum), item.first.c_str(),
                formatDuration(std::chrono::nanoseconds(options_.keepFor).count()).c_str());
    }
    return true;
  });
}

void Journal::reportUnsafe(const Error& error) {
  lastError_ = error.message();
  if (options_.onWriteError) options_.onWriteError(error);
}

OrderRun Journal::toRun(const Entry& entry, const Run& run) {
  OrderRun out;
  out.order = entry.order;
  // The pass number is the element's index, so run must be a reference into entry.runs itself,
  // never to a copy.
  out.run = static_cast<int>(&run - entry.runs.data());
  out.printerId = run.printerId;
  out.purpose = run.purpose;
  out.completed = run.completed;
  return out;
}

OrderRun Journal::queued(const Order& order) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  pruneUnsafe(now);
  Record record;
  record.Op = kOpQueue;
  record.ID = order.ID;
  auto it = entries_.find(order.ID);
  record.Run = it == entries_.end() ? 0 : static_cast<int>(it->second.runs.size());
  record.At = now;
  record.Order = order;
  commitUnsafe(std::move(record));
  // The entry exists even if the write failed: the record carries the order and the next free
  // number, so applyUnsafe accepts it.
  const Entry& entry = entries_.at(order.ID);
  return toRun(entry, entry.runs.back());
}

Result<OrderRun> Journal::reprint(const std::string& id, const std::string& printerId, const std::string& purpose) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    return fail(Error("order " + id + " not found", std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  Record record;
  record.Op = kOpReprint;
  record.ID = id;
  record.Run = static_cast<int>(it->second.runs.size());
  record.At = nowMs();
  record.PrinterID = printerId;
  record.Purpose = purpose;
  commitUnsafe(std::move(record));
  // The map iterator survives the commit, but the new pass may have moved the vector's elements,
  // so back() is read only now.
  return toRun(it->second, it->second.runs.back());
}

void Journal::printing(const OrderRun& run) {
  std::lock_guard lock(mu_);
  printing_ = std::make_pair(run.order.ID, run.run);
}

void Journal::printed(const OrderRun& run, const PrintJob& job, bool ok, int attempts, const std::string& error) {
  std::lock_guard lock(mu_);
  Record record;
  record.Op = kOpPrint;
  record.ID = run.order.ID;
  record.Run = run.run;
  record.At = nowMs();
  record.PrinterID = job.printerId;
  record.Purpose = job.purpose;
  record.Copy = job.copy;
  record.Ok = ok;
  record.Attempts = attempts;
  record.Error = ok ? std::string() : error;
  commitUnsafe(std::move(record));
}

void Journal::finished(const OrderRun& run, const std::string& failure) {
  std::lock_guard lock(mu_);
  // Only the matching mark is removed, so ending one pass does not clear the mark of another.
  if (printing_ && printing_->first == run.order.ID && printing_->second == run.run) printing_.reset();
  Record record;
  record.Op = kOpDone;
  record.ID = run.order.ID;
  record.Run = run.run;
  record.At = nowMs();
  record.Error = failure;
  commitUnsafe(std::move(record));
}

void Journal::cleared(const std::vector<OrderRun>& runs) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  std::string lines;
  for (const auto& run : runs) {
    Record record;
    record.Op = kOpClear;
    record.ID = run.order.ID;
    record.Run = run.run;
    record.At = now;
    std::string line = encodeLine(json::marshal(record));
    // Passes the journal no longer holds are left out of the batch.
    if (applyUnsafe(record, line)) lines += line;
  }
  // One flush for the whole queue.
  if (!lines.empty()) writeUnsafe(lines, true);
}

std::vector<OrderRun> Journal::pending() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::int64_t, OrderRun>> open;
  for (const auto& [id, entry] : entries_) {
    for (const auto& run : entry.runs) {
      // A pass interrupted midway is included, with its completed prints filled in by toRun.
      if (run.open) open.emplace_back(run.seq, toRun(entry, run));
    }
  }
  std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OrderRun> out;
  out.reserve(open.size());
  for (auto& [seq, run] : open) out.push_back(std::move(run));
  return out;
}

std::map<std::string, std::chrono::system_clock::time_point> Journal::queuedWithin(
    std::chrono::system_clock::duration window) const {
  std::lock_guard lock(mu_);
  const auto now = options_.now();
  std::map<std::string, std::chrono::system_clock::time_point> out;
  for (const auto& [id, entry] : entries_) {
    std::chrono::system_clock::time_point at{std::chrono::milliseconds(entry.queuedAt)};
    // An order queued exactly window ago is left out. Orders hidden from the list are still
    // included.
    if (now - at < window) out[id] = at;
  }
  return out;
}

std::vector<OrderSummary> Journal::list(std::size_t limit) const {
  std::lock_guard lock(mu_);
  // The age is checked here because this const method does not prune, so expired orders may still
  // be in memory.
  const std::int64_t since = nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(options_.keepFor).count();
  std::vector<const std::pair<const std::string, Entry>*> shown;
  for (const auto& item : entries_) {
    if (item.second.listed && item.second.lastActivity >= since) shown.push_back(&item);
  }
  std::sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) {
    if (a->second.queuedAt != b->second.queuedAt) return a->second.queuedAt > b->second.queuedAt;
    // Orders queued in the same millisecond are ordered by the sequence number of their first
    // pass, higher first.
    return a->second.runs.front().seq > b->second.runs.front().seq;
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
    for (const auto& job : entry.printOrder) {
      const PrintOutcome& outcome = entry.outcomes.at(job);
      (outcome.State == kOrderPrinted ? printedCount : failedCount)++;
      summary.Prints.push_back(outcome);
    }
    bool open = false;
    bool printingNow = false;
    for (std::size_t i = 0; i < entry.runs.size(); ++i) {
      if (!entry.runs[i].open) continue;
      open = true;
      if (printing_ && printing_->first == item->first && printing_->second == static_cast<int>(i)) printingNow = true;
    }
    // The first match decides: an active pass outranks past results, and a failure of the whole
    // order outranks its prints. With all passes ended and no such failure, two failed prints of
    // two give "failed", one of two "partly-failed", and no prints at all "printed".
    if (printingNow) {
      summary.State = kOrderPrinting;
    } else if (open) {
      summary.State = kOrderQueued;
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

bool Journal::writable() const { return health().Ok; }

JournalHealth Journal::health() const {
  std::lock_guard lock(mu_);
  // A journal kept in memory by an empty path from the start counts as healthy, since broken_ is
  // never set for it.
  if (!broken_) return {};
  return {false, lastError_};
}

}  // namespace brivex::order
