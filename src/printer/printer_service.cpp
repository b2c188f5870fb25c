#include "printer/printer_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/clock.hpp"
#include "common/local_time.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"
#include "printer/network_id.hpp"
#include "printer/subnet.hpp"
#include "printer/tcp_printer.hpp"
#include "printer/test_page.hpp"

namespace brivex::printer {

std::tm localTimeOf(std::chrono::system_clock::time_point t) { return localTime(t).value_or(std::tm{}); }

namespace {

bool isSpoolerType(const std::string& connectionType) { return connectionType == "lpt" || connectionType == "usb"; }

std::string durationText(std::chrono::milliseconds d) {
  return formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace

Service::Service() : Service(ServiceOptions{}) {}

Service::Service(ServiceOptions options)
    : options_(std::move(options)),
      statusBoard_(options_.StatusSchedule, options_.StatusClock ? *options_.StatusClock : systemClock()) {}

Service::~Service() { StopStatusWatch(); }

std::unique_ptr<Service> Service::NewService() { return std::make_unique<Service>(); }

void Service::InitFromConfig(const std::string& printerID, const std::string& friendlyName) {
  std::unique_lock lock(mu_);
  if (discoveredPrinters_.contains(printerID)) return;
  Printer record;
  record.ID = printerID;
  record.Name = friendlyName;
  record.ConnectionType = inferConnectionType(printerID);
  record.Status = "unknown";
  if (record.ConnectionType == "network" && startsWith(printerID, "network_")) {
    if (auto address = parseNetworkID(printerID)) {
      record.IPAddress = address->IPAddress;
      record.Port = address->Port;
    }
  }
  const std::string connectionType = record.ConnectionType;
  discoveredPrinters_.emplace(printerID, std::move(record));
  logPrintf("InitFromConfig: Added printer %s (%s) to cache", printerID.c_str(), connectionType.c_str());
}

Service::Lookup Service::lookUp(const std::string& printerID) const {
  std::shared_lock lock(mu_);
  Lookup found;
  if (auto it = discoveredPrinters_.find(printerID); it != discoveredPrinters_.end()) {
    found.record = it->second;
    found.viaSpooler = spoolerListed_.contains(printerID);
  }
  return found;
}

std::optional<Printer> Service::GetPrinter(const std::string& printerID) const { return lookUp(printerID).record; }

Result<void> Service::PrintRaw(const std::string& printerID, std::string_view data) {
  Lookup found = lookUp(printerID);
  if (!found.record && startsWith(printerID, "network_")) {
    // A network id the registry does not hold is printed to directly, without storing it.
    if (auto address = parseNetworkID(printerID)) {
      Printer adHoc;
      adHoc.ID = printerID;
      adHoc.Name = strprintf("Network Printer (%s)", address->IPAddress.c_str());
      adHoc.ConnectionType = "network";
      adHoc.IPAddress = address->IPAddress;
      adHoc.Port = address->Port;
      found.record = std::move(adHoc);
    }
  }
  if (!found.record) {
    logPrintf("PrintRaw: Printer %s not found", printerID.c_str());
    return fail(Error("printer " + printerID + " not found", errc::printer_not_found));
  }
  const Printer& printer = *found.record;
  logPrintf("PrintRaw: Printing to %s (%s, %s)", printer.Name.c_str(), printer.ID.c_str(),
            printer.ConnectionType.c_str());
  // A printer the spooler listed is reached through the spooler whatever its port looks
  // like: a spooler queue on a network port has no address of its own to dial.
  if (found.viaSpooler || isSpoolerType(printer.ConnectionType)) return options_.Spooler.print(printer, data);
  if (printer.ConnectionType == "network") return printToNetworkPrinter(printer, data);
  return fail("unsupported connection type: " + printer.ConnectionType);
}

Result<void> Service::PrintData(const std::string& printerID, const std::vector<escpos::PrintData>& printData,
                                const escpos::RenderOptions& options) {
  return PrintRaw(printerID, escpos::FromDataArray(printData, options));
}

Result<void> Service::printToNetworkPrinter(const Printer& printer, std::string_view data) {
  // Many printers serve one connection at a time and refuse (or leave waiting) a second:
  // a job that comes while our own probe is open waits for the probe to end (it is
  // short) instead of failing on the refusal. No probe opens once the job is counted.
  if (statusBoard_.jobStarted(printer.ID)) waitForProbeEnd(printer.ID);
  // Only a printer that answered before is asked first: many never answer, and must get
  // their jobs without a wait.
  NetworkJobStatus status;
  auto send = [&] {
    status = NetworkJobStatus{};
    if (statusBoard_.answered(printer.ID)) status.queryFirst = options_.StatusQueryWait;
    return sendToNetworkPrinter(printer.IPAddress, printer.Port, data, options_.ConnectTimeout, options_.WriteTimeout,
                                options_.DrainTimeout, &status);
  };
  auto sent = send();
  // Refused just after our own probe ended: the printer is still closing the probe's
  // connection. That refusal is not the printer's fault: connect again (for at most a
  // probe's answer wait after its end) instead of failing the attempt.
  while (!sent && sent.error().is(std::errc::connection_refused) && probeEndedWithin(printer.ID)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sent = send();
  }
  if (status.queryFirst.count() > 0 && !status.answered) {
    recordStatus(printer.ID, StatusReading{PrinterState::Unknown, "no answer to the status query"}, ReadingSource::Job);
  } else if (status.reading) {
    recordStatus(printer.ID, *status.reading, ReadingSource::Job);
  }
  // A held printer is probed again a held interval after its job: the watcher may be
  // asleep for longer.
  if (statusBoard_.jobEnded(printer.ID)) wakeWatcher();
  return sent;
}

// ---- printer status ----

Service::ListenerID Service::AddStatusListener(StatusListener listener) {
  std::unique_lock lock(statusListenerMu_);
  const ListenerID id = nextListener_++;
  statusListeners_.emplace_back(id, std::move(listener));
  return id;
}

void Service::RemoveStatusListener(ListenerID id) {
  // Waits for a call in flight: once this returns, the listener is not called again.
  std::unique_lock lock(statusListenerMu_);
  std::erase_if(statusListeners_, [id](const auto& entry) { return entry.first == id; });
}

void Service::CheckSoon(const std::vector<std::string>& printerIDs) {
  bool moved = false;
  for (const auto& id : printerIDs) moved = statusBoard_.checkSoon(id) || moved;
  if (moved) wakeWatcher();
}

void Service::SetHeldPrinters(const std::set<std::string>& printerIDs) {
  if (statusBoard_.setHeld(printerIDs)) wakeWatcher();
}

void Service::wakeWatcher() {
  std::lock_guard lock(wakeMu_);
  watcherWake_.request_stop();
}

void Service::recordStatus(const std::string& printerID, const StatusReading& reading, ReadingSource source) {
  auto changed = statusBoard_.record(printerID, reading, source);
  if (!changed) return;
  logPrintf("Printer %s status: %s%s", printerID.c_str(), std::string(stateName(changed->State)).c_str(),
            changed->Detail.empty() ? "" : (" (" + changed->Detail + ")").c_str());
  std::shared_lock lock(statusListenerMu_);
  for (const auto& [id, listener] : statusListeners_) listener(*changed);
}

void Service::waitForProbeEnd(const std::string& printerID) {
  const auto limit = options_.StatusProbeConnectTimeout + options_.StatusProbeAnswerWait + std::chrono::seconds(1);
  std::unique_lock lock(probeEndMu_);
  probeEnded_.wait_for(lock, limit, [&] { return !statusBoard_.probing(printerID); });
}

void Service::probeEnded(const std::string& printerID) {
  {
    std::lock_guard lock(probeEndMu_);
    probeEndedAt_[printerID] = std::chrono::steady_clock::now();
  }
  probeEnded_.notify_all();
}

bool Service::probeEndedWithin(const std::string& printerID) {
  if (statusBoard_.probing(printerID)) return true;
  std::lock_guard lock(probeEndMu_);
  auto it = probeEndedAt_.find(printerID);
  return it != probeEndedAt_.end() && std::chrono::steady_clock::now() - it->second < options_.StatusProbeAnswerWait;
}

StatusReading Service::ProbeStatus(const std::string& printerID) {
  // Marked as being probed (a probe the schedule gave out already is): a job to the
  // printer waits for the end of it.
  statusBoard_.probeStarted(printerID);
  Lookup found = lookUp(printerID);
  std::optional<NetworkAddress> address;
  if (found.record && found.record->ConnectionType == "network" && !found.viaSpooler) {
    address = NetworkAddress{found.record->IPAddress, found.record->Port};
  } else if (!found.record && startsWith(printerID, "network_")) {
    address = parseNetworkID(printerID);
  }
  StatusReading reading;
  if (address) {
    auto answered = queryNetworkStatus(address->IPAddress, address->Port, options_.StatusProbeConnectTimeout,
                                       options_.StatusProbeAnswerWait);
    reading = answered ? *answered : StatusReading{PrinterState::Offline, "no connection"};
  } else {
    // A local printer's id is its spooler name, listed by a scan or not.
    Printer local = found.record ? *found.record : Printer{.ID = printerID, .Name = printerID};
    auto asked = options_.Spooler.status(local);
    reading = asked ? *asked : StatusReading{PrinterState::Unknown, asked.error().message()};
  }
  recordStatus(printerID, reading, ReadingSource::Probe);
  probeEnded(printerID);
  return reading;
}

void Service::StartStatusWatch(std::function<std::vector<std::string>()> watched) {
  std::lock_guard lock(watchMu_);
  if (watcher_.joinable()) return;
  watcher_ = std::jthread([this, watched = std::move(watched)](std::stop_token stop) { watchLoop(stop, watched); });
}

void Service::StopStatusWatch() {
  std::lock_guard lock(watchMu_);
  if (!watcher_.joinable()) return;
  watcher_.request_stop();
  watcher_.join();
  watcher_ = {};
}

void Service::watchLoop(std::stop_token stop, const std::function<std::vector<std::string>()>& watched) {
  // It sleeps until the next probe is due, and at most one idle interval, so that a
  // printer added to the configuration is watched within that time: an idle agent wakes
  // (and reads its configuration) once a minute, not more.
  const Clock& clock = options_.StatusClock ? *options_.StatusClock : systemClock();
  constexpr std::chrono::steady_clock::duration kShortest = std::chrono::milliseconds(10);
  const auto longest = std::max<std::chrono::steady_clock::duration>(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.StatusSchedule.idleInterval), kShortest);
  while (!stop.stop_requested()) {
    // A new wake-up source before the schedule is read: a hold that comes after this
    // point cuts the coming sleep short.
    std::stop_source wake;
    {
      std::lock_guard lock(wakeMu_);
      watcherWake_ = wake;
    }
    std::stop_callback stopWakes(stop, [&wake] { wake.request_stop(); });
    statusBoard_.watch(watched());
    // One printer at a time, the schedule asked again before each: a job that began
    // while another printer was probed keeps its printer out of this round.
    while (auto id = statusBoard_.takeNextDue()) {
      if (stop.stop_requested()) {
        statusBoard_.probeAbandoned(*id);
        probeEnded(*id);
        break;
      }
      ProbeStatus(*id);
    }
    auto wait = longest;
    if (auto next = statusBoard_.nextDue()) wait = std::clamp(*next - clock.now(), kShortest, longest);
    clock.sleepFor(wait, wake.get_token());
  }
}

std::vector<PrinterStatus> Service::PrinterStatuses(const std::vector<std::string>& printerIDs) const {
  return statusBoard_.list(printerIDs);
}

Result<std::vector<Printer>> Service::queryLocalPrinters() const {
  // The spooler is asked on a thread of its own so that a spooler that never answers
  // costs this caller the time limit, not forever. The thread owns everything it uses.
  struct Outcome {
    std::mutex mu;
    std::condition_variable done;
    std::optional<Result<std::vector<Printer>>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([outcome, scan = options_.Spooler.scan] {
      auto result = scan();
      std::lock_guard lock(outcome->mu);
      outcome->result.emplace(std::move(result));
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(Error::wrap("failed to query printers", Error(e.what(), e.code())));
  }
  std::unique_lock lock(outcome->mu);
  if (!outcome->done.wait_for(lock, options_.LocalQueryTimeout, [&] { return outcome->result.has_value(); })) {
    return fail(Error::wrap(
        "failed to query printers",
        Error("no answer within " + durationText(options_.LocalQueryTimeout), make_error_code(std::errc::timed_out))));
  }
  return std::move(*outcome->result);
}

Result<std::vector<Printer>> Service::ScanLocalPrinters() {
  return localScan_.run("", [this] { return scanLocalNow(); });
}

Result<std::vector<Printer>> Service::scanLocalNow() {
  auto printers = queryLocalPrinters();
  if (!printers) return printers;
  std::unique_lock lock(mu_);
  for (const auto& printer : *printers) {
    discoveredPrinters_.insert_or_assign(printer.ID, printer);
    spoolerListed_.insert(printer.ID);
  }
  return printers;
}

Result<std::vector<Printer>> Service::ScanNetworkPrinters(const std::string& subnet) {
  const std::string base = subnet.empty() ? options_.DetectSubnet() : subnet;
  // Each scan holds up to 64 sockets; requests in a loop must not multiply that.
  return networkScan_.run(base, [this, &base] { return scanNetworkNow(base); });
}

Result<std::vector<Printer>> Service::scanNetworkNow(const std::string& base) {
  std::vector<std::string> hosts;
  hosts.reserve(254);
  for (int i = 1; i <= 254; ++i) hosts.push_back(strprintf("%s.%d", base.c_str(), i));
  const std::int64_t port = options_.ScanPort;

  std::vector<Printer> found;
  for (auto& ip : probeAll(hosts, port, options_.ProbeTimeout)) {
    Printer p;
    p.ID = networkPrinterID(ip, port);
    p.Name = strprintf("Network Printer (%s)", ip.c_str());
    p.Type = "thermal";
    p.ConnectionType = "network";
    p.Status = "online";
    p.IPAddress = std::move(ip);
    p.Port = port;
    found.push_back(std::move(p));
  }
  std::unique_lock lock(mu_);
  for (const auto& printer : found) {
    discoveredPrinters_.insert_or_assign(printer.ID, printer);
    spoolerListed_.erase(printer.ID);
  }
  return found;
}

Result<std::vector<Printer>> Service::ScanAllPrinters() {
  std::vector<Printer> all;
  if (auto local = ScanLocalPrinters()) all = std::move(*local);
  auto network = ScanNetworkPrinters("");
  all.insert(all.end(), std::make_move_iterator(network->begin()), std::make_move_iterator(network->end()));
  return all;
}

Result<void> Service::TestPrint(const std::string& printerID, const escpos::CharacterSettings& characters) {
  logPrintf("TestPrint: request for printer %s", printerID.c_str());
  return PrintRaw(printerID, testPageBytes(options_.LocalTime(options_.Clock()), characters));
}

Result<void> Service::TestCharacters(const std::string& printerID, escpos::PrinterFamily family) {
  logPrintf("TestCharacters: request for printer %s", printerID.c_str());
  return PrintRaw(printerID, characterTestPageBytes(family));
}

bool Service::ValidateConnection(const std::string& printerID) {
  Lookup found = lookUp(printerID);
  if (!found.record) return false;
  const Printer& printer = *found.record;
  if (found.viaSpooler || isSpoolerType(printer.ConnectionType)) return options_.Spooler.validate(printer);
  if (printer.ConnectionType == "network") return canConnect(printer.IPAddress, printer.Port, options_.ValidateTimeout);
  return false;
}

void Service::ClearCache() {
  std::unique_lock lock(mu_);
  discoveredPrinters_.clear();
  spoolerListed_.clear();
}

}  // namespace brivex::printer
