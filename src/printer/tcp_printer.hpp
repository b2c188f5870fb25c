#pragma once
// Raw TCP to network printers: the job connection, the reachability check and the
// parallel probe of a network scan. Addresses must be IP literals; host names are never
// looked up, so an id or a scan request cannot make the agent resolve names.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace brivex::printer {

/// Connects to `ip`:`port` within `connectTimeout`, sends all of `data` within
/// `writeTimeout` of the connection opening, and closes. Nothing is read. Errors:
/// "failed to connect to printer: %w" and "failed to send data to printer: %w"; the
/// cause carries std::errc::timed_out when a time-out struck.
Result<void> sendToNetworkPrinter(const std::string& ip, std::int64_t port, std::string_view data,
                                  std::chrono::milliseconds connectTimeout, std::chrono::milliseconds writeTimeout);

/// True when a TCP connection to `ip`:`port` opens within `timeout`; it is closed at once
/// and nothing is sent.
bool canConnect(const std::string& ip, std::int64_t port, std::chrono::milliseconds timeout);

/// Tries to connect to every address in `ips` on `port` at the same time, each within
/// `timeout`, on the calling thread. The addresses that accepted, in the order they did.
std::vector<std::string> probeAll(const std::vector<std::string>& ips, std::int64_t port,
                                  std::chrono::milliseconds timeout);

}  // namespace brivex::printer
