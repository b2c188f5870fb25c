/*
 * Keeps one entry per printer ID, all under one mutex: the last status and the flags and times
 * that decide when the printer is probed. A probe is a cycle: takeNextDue or probeStarted sets the
 * probing flag, then record with a Probe reading, or probeAbandoned, clears it and sets the next
 * time. While the flag is set, the printer is not offered again. Jobs and holds shift the same
 * schedule, and nextDue gives the earliest time at which takeNextDue can find something.
 */
#include "printer/status_board.hpp"

#include <algorithm>

#include "common/strings.hpp"

namespace brivex::printer {

namespace {

// RFC 3339 UTC text of `t`, to the second.
std::string utcText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto at = floor<seconds>(t);
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  return strprintf("%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
}

}  // namespace

StatusBoard::StatusBoard(StatusScheduleOptions options, const Clock& clock) : options_(options), clock_(clock) {}

// The caller holds mu_. An ID seen for the first time gets an entry, not yet watched; an existing
// entry keeps its schedule. The reference stays valid while other entries come and go, as map
// nodes do not move.
StatusBoard::Entry& StatusBoard::entry(const std::string& printerID) {
  auto [it, added] = entries_.try_emplace(printerID);
  if (added) {
    it->second.status.PrinterID = printerID;
    it->second.nextProbe = now() + options_.firstProbe;
  }
  return it->second;
}

// The caller holds mu_. A hold lifts only the limit on unanswered probes: with the limit at 3, the
// third silent probe in a row ends probing unless the printer is held.
bool StatusBoard::probeable(const Entry& e) const {
  if (!e.watched || e.jobs > 0 || e.probing) return false;
  return e.held || e.unanswered < options_.maxUnanswered;
}

void StatusBoard::watch(const std::vector<std::string>& printerIDs) {
  std::lock_guard lock(mu_);
  // Clearing every mark first leaves the unlisted printers unwatched, which is what the erase
  // below looks for.
  for (auto& [id, e] : entries_) e.watched = false;
  for (const auto& id : printerIDs) entry(id).watched = true;
  // A printer that left the configuration is forgotten unless a job or hold still uses it.
  std::erase_if(entries_, [](const auto& kv) { return !kv.second.watched && kv.second.jobs == 0 && !kv.second.held; });
}

std::optional<PrinterStatus> StatusBoard::record(const std::string& printerID, const StatusReading& reading,
                                                 ReadingSource source) {
  std::lock_guard lock(mu_);
  Entry& e = entry(printerID);
  // Compared before the fields are overwritten; a new check time alone is not a change.
  const bool changed = e.status.State != reading.state || e.status.Detail != reading.detail;
  e.status.State = reading.state;
  e.status.Detail = reading.detail;
  e.status.CheckedAt = utcText(clock_.wallNow());
  e.answered = reading.state != PrinterState::Unknown;
  // A job's reading leaves the probing mark, the count and the schedule alone; jobEnded resets the
  // last two.
  if (source == ReadingSource::Probe) {
    e.probing = false;
    e.unanswered = e.answered ? 0 : e.unanswered + 1;
    e.nextProbe = now() + (e.held ? options_.heldInterval : options_.idleInterval);
  }
  if (!changed) return std::nullopt;
  return e.status;
}

bool StatusBoard::jobStarted(const std::string& printerID) {
  std::lock_guard lock(mu_);
  Entry& e = entry(printerID);
  ++e.jobs;
  return e.probing;
}

bool StatusBoard::jobEnded(const std::string& printerID) {
  std::lock_guard lock(mu_);
  Entry& e = entry(printerID);
  // An end without a start stays at 0: at -1, the next job would bring the count to 0 and be
  // probed over.
  e.jobs = std::max(0, e.jobs - 1);
  e.unanswered = 0;
  e.nextProbe = now() + (e.held ? options_.heldInterval : options_.firstProbe);
  return e.held;
}

bool StatusBoard::setHeld(const std::set<std::string>& printerIDs) {
  std::lock_guard lock(mu_);
  bool changed = false;
  for (auto& [id, e] : entries_) {
    if (e.held && !printerIDs.contains(id)) {
      e.held = false;
      changed = true;
    }
  }
  for (const auto& id : printerIDs) {
    Entry& e = entry(id);
    if (e.held) continue;
    e.held = true;
    // Only ever moves the probe forward: with the default 5 s, one due in 40 s comes in 5 s, one
    // due in 2 s stays.
    e.nextProbe = std::min(e.nextProbe, now() + options_.heldInterval);
    changed = true;
  }
  return changed;
}

bool StatusBoard::checkSoon(const std::string& printerID) {
  std::lock_guard lock(mu_);
  Entry& e = entry(printerID);
  if (e.status.CheckedAt || e.probing || e.nextProbe <= now()) return false;
  e.nextProbe = now();
  return true;
}

bool StatusBoard::answered(const std::string& printerID) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(printerID);
  return it != entries_.end() && it->second.answered;
}

std::optional<std::string> StatusBoard::takeNextDue() {
  std::lock_guard lock(mu_);
  const auto at = now();
  // Goes in ID order, so the first due printer is taken, not the one longest overdue.
  for (auto& [id, e] : entries_) {
    if (!probeable(e) || e.nextProbe > at) continue;
    e.probing = true;
    return id;
  }
  return std::nullopt;
}

void StatusBoard::probeStarted(const std::string& printerID) {
  std::lock_guard lock(mu_);
  entry(printerID).probing = true;
}

bool StatusBoard::probing(const std::string& printerID) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(printerID);
  return it != entries_.end() && it->second.probing;
}

void StatusBoard::probeAbandoned(const std::string& printerID) {
  std::lock_guard lock(mu_);
  // Looks up without creating, so a printer forgotten during the probe does not come back.
  auto it = entries_.find(printerID);
  if (it == entries_.end()) return;
  it->second.probing = false;
  it->second.nextProbe = now() + options_.idleInterval;
}

std::optional<std::chrono::steady_clock::time_point> StatusBoard::nextDue() const {
  std::lock_guard lock(mu_);
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [id, e] : entries_) {
    if (!probeable(e)) continue;
    if (!next || e.nextProbe < *next) next = e.nextProbe;
  }
  return next;
}

std::vector<PrinterStatus> StatusBoard::list(const std::vector<std::string>& printerIDs) const {
  std::vector<PrinterStatus> out;
  out.reserve(printerIDs.size());
  // get locks for each printer; holding mu_ here as well would deadlock, so the list is not one
  // snapshot.
  for (const auto& id : printerIDs) out.push_back(get(id));
  return out;
}

PrinterStatus StatusBoard::get(const std::string& printerID) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(printerID);
  if (it != entries_.end()) return it->second.status;
  return PrinterStatus{printerID, PrinterState::Unknown, "", std::nullopt};
}

}  // namespace brivex::printer
