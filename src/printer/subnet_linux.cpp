/*
 * Lists the host's IPv4 and IPv6 addresses as text, in the order getifaddrs gives them, each with
 * whether it has a netmask.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "printer/subnet.hpp"

namespace brivex::printer {

std::vector<InterfaceAddress> hostInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // Failure looks like a host without addresses, for which subnetOf returns its fallback.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface with a null address.
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    const void* raw = nullptr;
    if (family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    } else {
      continue;  // link-layer entries carry no address
    }
    if (!::inet_ntop(family, raw, text, sizeof text)) continue;
    out.push_back({text, entry->ifa_netmask != nullptr});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace brivex::printer
