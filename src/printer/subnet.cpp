/*
 * Picks the three-octet subnet to scan. detectLocalSubnet gathers the environment's pin and the
 * host's addresses, and detectSubnet decides between them: a pin that parses is returned as
 * written, otherwise subnetOf takes the first usable address or the fallback.
 */
#include "printer/subnet.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "printer/printer_service.hpp"

namespace brivex::printer {

std::string subnetOf(const std::vector<InterfaceAddress>& addresses) {
  namespace ip = boost::asio::ip;
  for (const auto& entry : addresses) {
    if (!entry.HasNetmask) continue;
    boost::system::error_code ec;
    ip::address address = ip::make_address(entry.Address, ec);
    if (ec) continue;
    if (address.is_v6()) {
      if (!address.to_v6().is_v4_mapped()) continue;
      address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    const ip::address_v4 v4 = address.to_v4();
    if (v4.is_loopback()) continue;
    const auto octets = v4.to_bytes();
    return strprintf("%d.%d.%d", octets[0], octets[1], octets[2]);
  }
  return fallbackSubnet;
}

std::optional<std::string> parseSubnet(std::string_view value) {
  const auto parts = split(value, '.');
  if (parts.size() != 3) return std::nullopt;
  for (const auto& part : parts) {
    int octet = -1;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), octet);
    // from_chars stops quietly at the first character it cannot use, so "1a" is caught only by
    // comparing the end.
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || octet > 255) {
      return std::nullopt;
    }
  }
  return std::string(value);
}

std::string detectSubnet(std::string_view pin, const std::vector<InterfaceAddress>& addresses) {
  // An installer's pin wins over the guess from the interface list, which picks the
  // first interface and may be the wrong network on a PC with several.
  if (!pin.empty()) {
    if (auto subnet = parseSubnet(pin)) return *subnet;
    logPrintf("%s=%.*s is not a subnet like 192.168.1; scanning the detected subnet instead", scanSubnetVariable,
              static_cast<int>(pin.size()), pin.data());
  }
  return subnetOf(addresses);
}

std::string detectLocalSubnet() {
  // getenv gives null for an unset variable, and a string_view must not be built from null; the
  // empty string means no pin.
  const char* pinned = std::getenv(scanSubnetVariable);
  return detectSubnet(pinned != nullptr ? pinned : "", listInterfaceAddresses());
}

}  // namespace brivex::printer
