#pragma once
// The one owner of every printer's last status, and of when each printer is asked next.
// Readings come from the idle probe, from the query before a job and from what a
// printer reports while it takes a job in; the board keeps the latest, says when it
// changed, and tells the watcher which printers are due for a probe. No I/O, no threads
// of its own: time comes from the clock it is given.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "printer/printer_status.hpp"

namespace brivex::printer {

/// When printers are probed; the defaults are the production values.
struct StatusScheduleOptions {
  /// The first probe, after the agent starts watching a printer or after its last job.
  std::chrono::nanoseconds firstProbe = std::chrono::seconds(60);
  /// Between probes of an idle printer.
  std::chrono::nanoseconds idleInterval = std::chrono::seconds(60);
  /// Between probes of a printer a print is held for, waiting for it to come back.
  std::chrono::nanoseconds heldInterval = std::chrono::seconds(5);
  /// Probes in a row without an answer after which a printer is no longer probed until
  /// its next job (unless a print is held for it).
  int maxUnanswered = 3;
};

/// Where a reading came from.
enum class ReadingSource { Probe, Job };

class StatusBoard {
 public:
  /// Schedules on `clock`'s monotonic time and stamps `checkedAt` with its wall time;
  /// the clock must outlive the board.
  explicit StatusBoard(StatusScheduleOptions options = {}, const Clock& clock = systemClock());

  /// The printers to watch, replacing the previous list: a new one is first probed
  /// `firstProbe` from now; one no longer listed is forgotten.
  void watch(const std::vector<std::string>& printerIDs);

  /// Records a reading. The new status when its state or detail changed (for the caller
  /// to log and publish), else nothing. An unknown reading counts as unanswered.
  std::optional<PrinterStatus> record(const std::string& printerID, const StatusReading& reading,
                                      ReadingSource source = ReadingSource::Probe);

  /// A job to the printer begins / ends: no probe while one is under way; the next probe
  /// comes `firstProbe` after the end (`heldInterval` for a held printer: then true), and
  /// a printer no longer probed is probed again. `jobStarted` is true when a probe of the
  /// printer is being made: the job must wait for its end (`probing`), as many printers
  /// serve one connection at a time.
  bool jobStarted(const std::string& printerID);
  bool jobEnded(const std::string& printerID);

  /// The printers prints are held for, replacing the previous set: each is probed every
  /// `heldInterval`, even after unanswered probes, a newly held one within that interval.
  /// True when the set changed.
  bool setHeld(const std::set<std::string>& printerIDs);

  /// A printer never checked yet is probed as soon as it is watched (someone is looking
  /// at its status); true when that moved its probe forward.
  bool checkSoon(const std::string& printerID);

  /// True when the printer's last probe or query was answered: its jobs are preceded by
  /// the status query. False for a printer that never answered (write-only printers).
  bool answered(const std::string& printerID) const;

  /// One printer whose probe is due now (none when no probe is due), marked as being
  /// probed until its reading is recorded (or `probeAbandoned`). A round of due probes
  /// takes them one at a time, asking again before each: a job that began meanwhile
  /// keeps its printer out of the round.
  std::optional<std::string> takeNextDue();
  /// A probe made outside the schedule begins: marked as being probed like one taken.
  void probeStarted(const std::string& printerID);
  /// Whether a probe of the printer is being made.
  bool probing(const std::string& printerID) const;
  /// A probe that could not be made (the printer left the configuration meanwhile).
  void probeAbandoned(const std::string& printerID);
  /// When the next probe falls due; none when nothing will be probed.
  std::optional<std::chrono::steady_clock::time_point> nextDue() const;

  /// The status of each of `printerIDs`, in that order; unknown with a null `checkedAt`
  /// for a printer not yet checked.
  std::vector<PrinterStatus> list(const std::vector<std::string>& printerIDs) const;
  PrinterStatus get(const std::string& printerID) const;

 private:
  struct Entry {
    PrinterStatus status;
    bool answered = false;
    bool watched = false;
    int jobs = 0;
    bool held = false;
    int unanswered = 0;
    bool probing = false;
    std::chrono::steady_clock::time_point nextProbe{};
  };
  Entry& entry(const std::string& printerID);
  bool probeable(const Entry& e) const;

  std::chrono::steady_clock::time_point now() const { return clock_.now(); }

  StatusScheduleOptions options_;
  const Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace brivex::printer
