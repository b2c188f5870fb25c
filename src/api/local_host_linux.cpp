// The machine's own names and addresses, from the kernel's interface list.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cstring>

#include "api/host_guard.hpp"

namespace brivex::api {

// Lists IPv4 and IPv6 addresses as text and skips other families; if the kernel query fails the
// list is empty rather than an error.
std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface without an address has a null pointer here.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      boost::asio::ip::address_v4::bytes_type bytes;
      // Both sides hold the address in network byte order, so the bytes are copied without
      // swapping.
      std::memcpy(bytes.data(), &sin->sin_addr, bytes.size());
      out.push_back(boost::asio::ip::address_v4(bytes).to_string());
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
      // Link-local literals in a Host header carry no zone; compare without it.
      out.push_back(boost::asio::ip::address_v6(bytes).to_string());
    }
  }
  freeifaddrs(list);
  return out;
}

std::string machineHostName() {
  char name[256] = {};
  // The length leaves out the last byte of the zeroed buffer, so even a truncated name ends in a
  // NUL.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace brivex::api
