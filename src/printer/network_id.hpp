#pragma once
// The text forms of printer ids and network addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivex::printer {

/// Port used when a network id's last piece is not a number.
inline constexpr std::int64_t defaultNetworkPort = 9100;

/// Address and port taken from a "network_<address>_<port>" id.
struct NetworkAddress {
  std::string IPAddress;
  std::int64_t Port = defaultNetworkPort;
};

/// Splits `id` at every "_": with three or more pieces the second is the address and
/// the last, read as a decimal integer, the port (9100 when it does not read as one);
/// pieces in between are ignored. None with fewer than three pieces. The prefix is not
/// checked here.
std::optional<NetworkAddress> parseNetworkID(std::string_view id);

/// "network" for ids that begin with "network_", "lpt" for ids that begin with "lpt_" or
/// contain "LPT" anywhere, "usb" otherwise. Case-sensitive.
std::string inferConnectionType(std::string_view printerID);

/// "address:port", or "[address]:port" when the address contains ":" (IPv6).
std::string joinHostPort(std::string_view address, std::int64_t port);

/// "network_<address>_<port>".
std::string networkPrinterID(std::string_view address, std::int64_t port);

}  // namespace brivex::printer
