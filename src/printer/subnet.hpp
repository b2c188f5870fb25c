#pragma once
#include <string>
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

}  // namespace brivex::printer
