/*
 * Lists the machine's IPv4 and IPv6 addresses as text through getifaddrs, and reads its host name.
 * Failures are not reported: the list or the name then comes back empty.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include "common/interface_addresses.hpp"

namespace brivex {

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address, so this must be tested before sa_family is
    // read.
    if (entry->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    const void* raw = nullptr;
    if (family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      // The bare address: link-local literals in a Host header carry no zone either.
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    } else {
      continue;  // link-layer entries carry no address
    }
    if (::inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
    out.push_back({text, entry->ifa_netmask != nullptr});
  }
  ::freeifaddrs(list);
  return out;
}

std::string localHostName() {
  char name[256] = {};
  // The last byte stays zero, so a name cut short still ends properly.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace brivex
