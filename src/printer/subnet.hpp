#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivex::printer {

/// Subnet scanned when the host offers none.
inline constexpr const char* fallbackSubnet = "192.168.1";

/// One address of a network interface as the system lists it.
struct InterfaceAddress {
  /// The address as text (IPv4 dotted, or IPv6).
  std::string Address;
  /// Whether the system gave a network mask with it.
  bool HasNetmask = false;
};

/// The first three octets ("%d.%d.%d") of the first address that has a mask, is not a
/// loopback address and has an IPv4 form (IPv4 or IPv4-mapped IPv6); "192.168.1" when
/// none does. The mask itself is not used.
std::string subnetOf(const std::vector<InterfaceAddress>& addresses);

/// Environment variable that pins the subnet a scan of "the local subnet" probes, for
/// machines with several network interfaces (and for tests, which pin "127.0.0").
inline constexpr const char* scanSubnetVariable = "BRIVEX_SCAN_SUBNET";

/// `value` when it is a subnet in the form "%d.%d.%d" (three decimal octets 0..255);
/// nothing otherwise.
std::optional<std::string> parseSubnet(std::string_view value);

/// The host's interface addresses in the system's order; an empty list when they cannot
/// be read.
std::vector<InterfaceAddress> hostInterfaceAddresses();

}  // namespace brivex::printer
