#pragma once
#include <string>
#include <vector>

namespace brivex {

/// One address of a network interface as the system lists it.
struct InterfaceAddress {
  /// The address as text (IPv4 dotted, or IPv6 without a zone).
  std::string Address;
  /// Whether the system gave a network mask with it.
  bool HasNetmask = false;
};

/// The IPv4 and IPv6 addresses of the machine's network interfaces, loopback included,
/// in the system's order; an empty list when they cannot be read.
std::vector<InterfaceAddress> listInterfaceAddresses();

/// The machine's host name; empty when it cannot be read.
std::string localHostName();

}  // namespace brivex
