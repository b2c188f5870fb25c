#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/interface_addresses.hpp"

namespace brivex::printer {

/// Subnet scanned when the host offers none.
inline constexpr const char* fallbackSubnet = "192.168.1";

using brivex::InterfaceAddress;

/// The first three octets ("%d.%d.%d") of the first address that has a mask, is not a
/// loopback address and has an IPv4 form (IPv4 or IPv4-mapped IPv6); "192.168.1" when
/// none does. The mask itself is not used.
std::string subnetOf(const std::vector<InterfaceAddress>& addresses);

/// Environment variable that pins the subnet a scan of "the local subnet" probes, for
/// machines with several network interfaces (and for tests, which pin "127.0.0").
inline constexpr const char* scanSubnetVariable = "BRIVEX_SCAN_SUBNET";

/// The subnet a scan of "the local subnet" probes: `pin` (the value of
/// `scanSubnetVariable`, empty when unset) when it is a subnet; otherwise `subnetOf`
/// the interface `addresses`, after logging a pin that is set but malformed.
std::string detectSubnet(std::string_view pin, const std::vector<InterfaceAddress>& addresses);

/// `value` when it is a subnet in the form "%d.%d.%d" (three decimal octets 0..255);
/// nothing otherwise.
std::optional<std::string> parseSubnet(std::string_view value);

}  // namespace brivex::printer
