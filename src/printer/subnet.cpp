#include "printer/subnet.hpp"

#include <boost/asio/ip/address.hpp>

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

std::string detectLocalSubnet() { return subnetOf(listInterfaceAddresses()); }

}  // namespace brivex::printer
