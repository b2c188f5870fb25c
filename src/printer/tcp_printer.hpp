#pragma once
// Raw TCP to network printers: the job connection, the reachability check and the
// parallel probe of a network scan. Addresses must be IP literals; host names are never
// looked up, so an id or a scan request cannot make the agent resolve names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "printer/printer_status.hpp"

namespace brivex::printer {

/// What a network job asks of the printer's status before it is sent, and what the
/// printer said about itself while it was.
struct NetworkJobStatus {
  /// In: when above zero, the three status queries go first on the job's connection
  /// and their answers are awaited this long; a printer that says it cannot print
  /// (paper out, cover open, offline, error) gets nothing of the job: error carrying
  /// errc::printer_not_ready, "printer cannot print: paper-out (paper end)".
  /// Zero sends the job at once, as to a printer that never answered.
  std::chrono::milliseconds queryFirst{0};
  /// Out: whether the three answers came in time (when asked).
  bool answered = false;
  /// Out: the state the answers gave, or else the newest automatic status block the
  /// printer sent during the job; none when it said nothing.
  std::optional<StatusReading> reading;
};

/// Connects to `ip`:`port` within `connectTimeout`, sends all of `data` within
/// `writeTimeout` of the connection opening and waits, within the same deadline, until
/// the printer has taken (acknowledged) every byte: a printer that stops reading fails
/// the job with "failed to send data to printer: the printer took N of M bytes" at the
/// deadline; one that resets the connection, or closes it before taking every byte, fails
/// it as soon as that arrives ("failed to send data to printer: read tcp <address>:
/// connection reset by peer (the printer took N of M bytes)", or "write tcp ..." when the
/// write heard it first). Where the system cannot tell what the peer took, the write
/// alone counts. Then it ends the
/// job gracefully: shuts down
/// its sending side, reads and discards whatever the printer sends (status bytes) until
/// the printer closes or `drainTimeout` passes, and only then closes. Closing with
/// unread bytes would make the system reset the connection and throw away the end of
/// the job still on its way. Whatever the printer sends meanwhile is read as it comes
/// (status answers and blocks are kept in `status`). Errors: "failed to connect to
/// printer: %w" and "failed to send data to printer: %w" (also when the printer resets
/// the connection before it closed it); the cause carries std::errc::timed_out when a
/// time-out struck.
Result<void> sendToNetworkPrinter(const std::string& ip, std::int64_t port, std::string_view data,
                                  std::chrono::milliseconds connectTimeout, std::chrono::milliseconds writeTimeout,
                                  std::chrono::milliseconds drainTimeout = std::chrono::seconds(2),
                                  NetworkJobStatus* status = nullptr);

/// Asks the printer at `ip`:`port` for its real-time status on a connection of its own
/// that carries only the three status queries (`kStatusQueries`), and reads up to
/// `answerTimeout` for the three answers. The state they give, or unknown ("no answer to
/// the status query") when they did not all come: many printers never answer, and print.
/// Error only when the connection fails: "failed to connect to printer: %w".
Result<StatusReading> queryNetworkStatus(const std::string& ip, std::int64_t port,
                                         std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds answerTimeout);

/// Most probes of a network scan in flight at once: each holds a socket.
inline constexpr std::size_t kMaxProbesInFlight = 64;

/// True when a TCP connection to `ip`:`port` opens within `timeout`; it is closed at once
/// and nothing is sent.
bool canConnect(const std::string& ip, std::int64_t port, std::chrono::milliseconds timeout);

/// Tries to connect to every address in `ips` on `port`, each within `timeout`, at most
/// `inFlight` at the same time, on the calling thread. The addresses that accepted, in
/// the order they did.
std::vector<std::string> probeAll(const std::vector<std::string>& ips, std::int64_t port,
                                  std::chrono::milliseconds timeout, std::size_t inFlight = kMaxProbesInFlight);

}  // namespace brivex::printer
