/*
 * Decides whether a Host header names this machine. Loopback names and addresses are settled
 * without shared state; anything else is compared, under a mutex, with a cached host name and
 * address list. The cache is filled on first need and re-read after a miss, once it is old enough.
 */
#include "api/host_guard.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "common/interface_addresses.hpp"
#include "common/strings.hpp"
#include "http/url.hpp"

namespace brivex::api {

using http::hostOnly;

namespace {

// Limits the cost of unknown hosts: repeated misses cause at most one re-read per interval.
constexpr auto kRefreshInterval = std::chrono::seconds(5);

// Canonical text of an IP literal (so "::0001" and "::1" compare equal), or none.
std::optional<std::string> canonicalIP(std::string_view text) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip.to_string();
}

bool isLoopbackIP(std::string_view canonical) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(canonical), ec);
  return !ec && ip.is_loopback();
}

}  // namespace

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  for (auto& entry : listInterfaceAddresses()) out.push_back(std::move(entry.Address));
  return out;
}

std::string machineHostName() { return localHostName(); }

HostGuard::HostGuard(AddressSource addresses, NameSource hostName, const Clock& clock)
    : addresses_(std::move(addresses)), clock_(clock), hostName_(std::move(hostName)) {}

// The caller must hold mu_, and `ip` must be in canonical form like the cached entries.
bool HostGuard::knownAddressUnsafe(const std::string& ip) const {
  return std::find(cachedAddresses_.begin(), cachedAddresses_.end(), ip) != cachedAddresses_.end();
}

bool HostGuard::Allowed(std::string_view hostHeader) {
  std::string host = hostOnly(hostHeader);
  if (host.empty()) return false;
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  // The usual loopback literals, already canonical: no address parse for them.
  if (host == "127.0.0.1" || host == "::1") return true;

  auto ip = canonicalIP(host);
  // Covers the rest of the loopback range, such as 127.0.0.2.
  if (ip && isLoopbackIP(*ip)) return true;

  std::lock_guard lock(mu_);
  auto now = clock_.now();
  auto refresh = [&] {
    cachedAddresses_.clear();
    for (const auto& a : addresses_()) {
      if (auto c = canonicalIP(a)) cachedAddresses_.push_back(*c);
    }
    cachedName_ = toLowerAscii(hostName_());
    refreshedAt_ = now;
  };
  if (!refreshedAt_) refresh();
  auto matches = [&] {
    if (ip) return knownAddressUnsafe(*ip);
    if (cachedName_.empty()) return false;
    // For "till.shop.lan" the short name is "till", so "till" and "till.local" match as well.
    std::string shortName = cachedName_.substr(0, cachedName_.find('.'));
    return host == cachedName_ || host == cachedName_ + ".local" || host == shortName || host == shortName + ".local";
  };
  if (matches()) return true;
  // A new address (DHCP, a second network) shows up in a fresh read.
  if (now - *refreshedAt_ >= kRefreshInterval) {
    refresh();
    return matches();
  }
  return false;
}

}  // namespace brivex::api
