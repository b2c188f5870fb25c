#pragma once
// Who may talk to the local API. The API carries no login, so two browser-borne
// attacks are shut out here: DNS rebinding (a foreign name resolving to this machine,
// caught by the Host header) and cross-site requests that change state (caught by
// the Origin header).
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"

namespace brivex::api {

/// The machine's interface addresses, as IP literal texts.
std::vector<std::string> interfaceAddresses();
/// The machine's host name, or empty.
std::string machineHostName();

/// Decides whether a request's Host header names this machine.
class HostGuard {
 public:
  using AddressSource = std::function<std::vector<std::string>()>;
  using NameSource = std::function<std::string()>;

  /// `clock` (which must outlive the guard) paces the re-reads of the address list.
  explicit HostGuard(AddressSource addresses = interfaceAddresses, NameSource hostName = machineHostName,
                     const Clock& clock = systemClock());

  /// True for loopback names ("localhost", "*.localhost") and addresses, the machine's
  /// own host name (also with ".local"), and its own interface addresses. The address
  /// list is read again, at most every few seconds, when an unknown address shows up.
  bool Allowed(std::string_view hostHeader);

 private:
  bool knownAddressUnsafe(const std::string& ip) const;

  AddressSource addresses_;
  const Clock& clock_;
  NameSource hostName_;
  std::mutex mu_;
  std::vector<std::string> cachedAddresses_;
  std::string cachedName_;
  std::optional<std::chrono::steady_clock::time_point> refreshedAt_;
};

}  // namespace brivex::api
