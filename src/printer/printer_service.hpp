#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/single_flight.hpp"
#include "escpos/document.hpp"
#include "printer/printer.hpp"
#include "printer/spooler.hpp"
#include "printer/status_board.hpp"

namespace brivex::printer {

/// `detectSubnet` of this machine: the BRIVEX_SCAN_SUBNET pin when it is a subnet, else the
/// first three octets of the host's first non-loopback IPv4 interface address
/// ("192.168.1"), or "192.168.1" when there is none or the list cannot be read.
std::string detectLocalSubnet();

/// The local broken-down time of `t` in the machine's time zone.
std::tm localTimeOf(std::chrono::system_clock::time_point t);

/// What a `Service` is built with. The defaults are the production values; tests put
/// in fakes, short time-outs and a fixed clock.
struct ServiceOptions {
  /// Local printers: print, list, check.
  printer::Spooler Spooler;
  /// Gives the subnet that an empty subnet argument of a network scan stands for.
  std::function<std::string()> DetectSubnet = detectLocalSubnet;
  /// Network printing: connect time-out and the deadline for sending the whole job.
  std::chrono::milliseconds ConnectTimeout{10'000};
  std::chrono::milliseconds WriteTimeout{30'000};
  /// After the last byte: how long to wait for the printer to close its side.
  std::chrono::milliseconds DrainTimeout{2'000};
  /// Network scan: connect time-out of each probe, and the port probed.
  std::chrono::milliseconds ProbeTimeout{500};
  std::uint16_t ScanPort = 9100;
  /// Connect time-out of `ValidateConnection` for network printers.
  std::chrono::milliseconds ValidateTimeout{3'000};
  /// Longest wait for the spooler's list of local printers.
  std::chrono::milliseconds LocalQueryTimeout{30'000};
  /// Clock and time zone of the test page's time stamp.
  std::function<std::chrono::system_clock::time_point()> Clock = [] { return std::chrono::system_clock::now(); };
  std::function<std::tm(std::chrono::system_clock::time_point)> LocalTime = localTimeOf;
  /// Printer status: when printers are probed, how long a job waits for the answers to
  /// the status query sent before it (only to printers that answered before), and the
  /// probe's connect time-out and answer wait.
  StatusScheduleOptions StatusSchedule;
  std::chrono::milliseconds StatusQueryWait{300};
  std::chrono::milliseconds StatusProbeConnectTimeout{2'000};
  std::chrono::milliseconds StatusProbeAnswerWait{1'000};
  /// The clock the status schedule runs on and `checkedAt` is read from; none is the
  /// system's. It must outlive the service.
  const brivex::Clock* StatusClock = nullptr;
};

/// The printer service: the in-memory registry of known printers (keyed by printer id)
/// and the one place that sends bytes to printers, through the local spooler or over raw
/// TCP. One per process, shared by the order processor and the local API; every
/// operation is safe to call from any thread. Records go in and out as copies.
///
/// Printer ids: a local printer's spooler name exactly as the spooler lists it, or
/// "network_<IP literal>_<port>". A network id's address must be an IPv4 or IPv6 literal;
/// host names are never resolved.
class Service {
 public:
  /// An empty registry with the production defaults.
  Service();
  explicit Service(ServiceOptions options);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// An empty registry with the production defaults.
  static std::unique_ptr<Service> NewService();

  /// Registers a configured printer unless its id is known already (then nothing changes
  /// and nothing is logged). The connection type is inferred from the id; a
  /// "network_" id gives address and port. Logs "InitFromConfig: Added printer %s (%s) to cache".
  void InitFromConfig(const std::string& printerID, const std::string& friendlyName);

  /// A copy of the registered record, or none. Unregistered "network_" ids give none.
  std::optional<Printer> GetPrinter(const std::string& printerID) const;

  /// Sends `data` as it is to the printer: through the spooler for printers the spooler
  /// listed and for "usb"/"lpt" records, over TCP for "network" records. An unregistered
  /// "network_<address>_<port>" id is printed to directly without being registered.
  /// Errors: "printer %s not found" (unknown id), "unsupported connection type: %s",
  /// "failed to connect to printer: %w", "failed to set write deadline: %w",
  /// "failed to send data to printer: %w", or the spooler's errors unchanged. Does not retry.
  Result<void> PrintRaw(const std::string& printerID, std::string_view data);

  /// Renders the document (escpos::FromDataArray with `options`) and prints it with
  /// `PrintRaw`.
  Result<void> PrintData(const std::string& printerID, const std::vector<escpos::PrintData>& printData,
                         const escpos::RenderOptions& options = {});

  /// Lists the spooler's printers and stores each under its id, replacing any record of
  /// that id; printers no longer listed stay registered. An EMPTY list means "no printer
  /// qualifies", which the local API writes as JSON null. Error (registry unchanged):
  /// "failed to query printers: %w", also when the spooler does not answer in time.
  /// The registry is locked only while the results are stored. One query runs at a
  /// time: a caller meanwhile gets the running query's result.
  Result<std::vector<Printer>> ScanLocalPrinters();

  /// Probes port 9100 of hosts 1..254 of `subnet` ("192.168.1"; empty: detect it), at
  /// most 64 at a time, each with a 500 ms connect time-out, and registers every host
  /// that accepts as a thermal network printer. The list is in the order the probes
  /// succeeded, empty (never null in JSON) when nothing answers. Never fails. One scan
  /// runs at a time: a caller asking for the subnet being scanned gets that scan's
  /// result, one asking for another subnet waits for it to end first.
  Result<std::vector<Printer>> ScanNetworkPrinters(const std::string& subnet);

  /// Local printers (none when the local query fails) followed by the network printers
  /// of the detected subnet. Never fails; the list may be empty.
  Result<std::vector<Printer>> ScanAllPrinters();

  /// Prints the test page, in the printer's `characters`, through `PrintRaw`, with
  /// `PrintRaw`'s errors. Logs "TestPrint: request for printer %s" first.
  Result<void> TestPrint(const std::string& printerID, const escpos::CharacterSettings& characters = {});

  /// Prints the character test page of `family` (`characterTestPageBytes`) through
  /// `PrintRaw`, with `PrintRaw`'s errors. Logs "TestCharacters: request for printer %s"
  /// first.
  Result<void> TestCharacters(const std::string& printerID, escpos::PrinterFamily family);

  /// Whether a registered printer can be reached, printing nothing: a local printer must
  /// be known to the spooler, a network printer must accept a TCP connection within 3 s.
  /// Unregistered ids, unsupported types and every failure give false.
  bool ValidateConnection(const std::string& printerID);

  /// Forgets every registered printer.
  void ClearCache();

  // ---- printer status ----

  /// Called with a printer's new status whenever its state or detail changes, from
  /// whichever thread saw it (a job's or the watcher's). Every listener added is called,
  /// in the order they were added; once `RemoveStatusListener` returns, that listener is
  /// no longer called (a call in flight is waited for). A listener must not add or
  /// remove listeners.
  using StatusListener = std::function<void(const PrinterStatus&)>;
  using ListenerID = std::uint64_t;
  ListenerID AddStatusListener(StatusListener listener);
  void RemoveStatusListener(ListenerID id);

  /// The printers prints are held for, waiting for them to be able to print again
  /// (replacing the previous set): while held, a printer is probed every held interval,
  /// even after probes it did not answer.
  void SetHeldPrinters(const std::set<std::string>& printerIDs);

  /// Starts the watcher thread: it probes each printer `watched` lists (asked again at
  /// each wake, at least once an idle interval) when the schedule says so: network printers with the status query on
  /// a connection of their own, spooler printers through the spooler. Does nothing while
  /// a watch runs. `StopStatusWatch` (and the destructor) ends it.
  void StartStatusWatch(std::function<std::vector<std::string>()> watched);
  void StopStatusWatch();

  /// The status of each printer, in the order given (unknown when never checked).
  std::vector<PrinterStatus> PrinterStatuses(const std::vector<std::string>& printerIDs) const;

  /// Has the watcher probe the printers never checked yet as soon as it watches them,
  /// instead of a minute after the start: someone wants to see their status.
  void CheckSoon(const std::vector<std::string>& printerIDs);

  /// Probes the printer now (as the watcher does) and records the reading.
  StatusReading ProbeStatus(const std::string& printerID);

  ~Service();

 private:
  struct Lookup {
    std::optional<Printer> record;
    bool viaSpooler = false;
  };
  Lookup lookUp(const std::string& printerID) const;
  Result<void> printToNetworkPrinter(const Printer& printer, std::string_view data);
  void recordStatus(const std::string& printerID, const StatusReading& reading, ReadingSource source);
  /// Waits (bounded by a probe's longest run) until no probe of the printer is open.
  void waitForProbeEnd(const std::string& printerID);
  /// Notes when the printer's probe ended, and wakes the jobs that wait for it.
  void probeEnded(const std::string& printerID);
  /// Whether a probe of the printer is open, or ended less than a probe's answer wait ago
  /// (a printer may still be closing its connection).
  bool probeEndedWithin(const std::string& printerID);
  void watchLoop(std::stop_token stop, const std::function<std::vector<std::string>()>& watched);
  Result<std::vector<Printer>> queryLocalPrinters() const;

  Result<std::vector<Printer>> scanLocalNow();
  Result<std::vector<Printer>> scanNetworkNow(const std::string& subnet);

  ServiceOptions options_;
  SingleFlight<Result<std::vector<Printer>>> localScan_;
  SingleFlight<Result<std::vector<Printer>>> networkScan_;
  /// The registry: added and replaced, never removed (but by ClearCache).
  std::map<std::string, Printer> discoveredPrinters_;
  /// Ids whose current record came from the spooler's list: these always print through
  /// the spooler, whatever connection type their port suggests.
  std::set<std::string> spoolerListed_;
  mutable std::shared_mutex mu_;

  StatusBoard statusBoard_;
  std::shared_mutex statusListenerMu_;
  std::vector<std::pair<ListenerID, StatusListener>> statusListeners_;
  ListenerID nextListener_ = 1;
  std::mutex watchMu_;
  std::jthread watcher_;
  std::mutex probeEndMu_;
  std::condition_variable probeEnded_;
  std::map<std::string, std::chrono::steady_clock::time_point> probeEndedAt_;
  /// Cuts the watcher's current sleep short: the schedule moved a probe forward.
  void wakeWatcher();
  std::mutex wakeMu_;
  std::stop_source watcherWake_;
};

}  // namespace brivex::printer
