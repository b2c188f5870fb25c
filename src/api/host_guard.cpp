#include "api/host_guard.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "common/interface_addresses.hpp"
#include "common/strings.hpp"

namespace brivex::api {

namespace {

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

std::string hostOnly(std::string_view host) {
  host = trimSpace(host);
  if (startsWith(host, "[")) {
    std::size_t close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  std::string out = toLowerAscii(host);
  if (out.ends_with('.')) out.pop_back();
  return out;
}

namespace {

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host and port of a URL ("http://user@Host:80/x" -> "Host:80"); none when the text
// is no URL with an authority or its port is not a number.
std::optional<std::string_view> urlHostPort(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (startsWith(authority, "[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !allDigits(after.substr(1)))) return std::nullopt;
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!allDigits(authority.substr(colon + 1))) return std::nullopt;
  }
  return authority;
}

}  // namespace

bool sameOrigin(std::string_view origin, std::string_view hostHeader) {
  auto hostPort = urlHostPort(origin);
  return hostPort && !hostPort->empty() && equalFoldAscii(*hostPort, hostHeader);
}

HostGuard::HostGuard(AddressSource addresses, NameSource hostName)
    : addresses_(std::move(addresses)), hostName_(std::move(hostName)) {}

bool HostGuard::knownAddressUnsafe(const std::string& ip) const {
  return std::find(cachedAddresses_.begin(), cachedAddresses_.end(), ip) != cachedAddresses_.end();
}

bool HostGuard::Allowed(std::string_view hostHeader) {
  std::string host = hostOnly(hostHeader);
  if (host.empty()) return false;
  if (host == "localhost" || host.ends_with(".localhost")) return true;

  auto ip = canonicalIP(host);
  if (ip && isLoopbackIP(*ip)) return true;

  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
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
