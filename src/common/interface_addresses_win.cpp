/*
 * Lists the IPv4 and IPv6 unicast addresses of the network adapters as text, and reads the DNS
 * host name. Both functions answer a failed system call with an empty result.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 first: iphlpapi needs its types.
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "common/interface_addresses.hpp"
#include "common/wide_text.hpp"

namespace brivex {

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting from the overflow code lets the loop run its first attempt.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the sizing call and the real one; try a few times.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    // When the buffer is too small, the call stores the needed byte count in size, which the next
    // resize uses.
    result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                    &size);
  }
  if (result != NO_ERROR) return out;
  // The adapter and address records lie inside buffer, so it must stay unchanged while they are
  // walked.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = nullptr;
      if (address->sa_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
      } else if (address->sa_family == AF_INET6) {
        // The bare address: link-local literals in a Host header carry no zone either.
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
      } else {
        continue;
      }
      if (::inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) continue;
      out.push_back({text, unicast->OnLinkPrefixLength > 0});
    }
  }
  return out;
}

std::string localHostName() {
  wchar_t name[256] = {};
  DWORD size = sizeof name / sizeof name[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success size holds the length without the terminator, so the view covers just the name.
  return narrow(std::wstring_view(name, size));
}

}  // namespace brivex
