#pragma once
// What every request passes before it reaches an endpoint: the cross-origin headers,
// the Host rule (DNS rebinding), the Origin rule for requests that change state, the
// answers to pre-flight and "*" requests, and the refusal of scans another site asks for.
#include "api/host_guard.hpp"
#include "http/exchange.hpp"

namespace brivex::api {

/// The rules in front of the route table.
class RequestGuard {
 public:
  /// `addresses` and `hostName` tell the machine's own names (see `HostGuard`).
  explicit RequestGuard(HostGuard::AddressSource addresses = interfaceAddresses,
                        HostGuard::NameSource hostName = machineHostName);

  /// Sets the cross-origin headers on the reply, then either answers the request itself
  /// (403 for a foreign host, a foreign origin that changes state, or a scan another site
  /// asks for; 200 to OPTIONS; 400 to "*") and returns false, or returns true: the
  /// request goes on to routing.
  bool admit(http::Exchange& ex);

 private:
  HostGuard hosts_;
};

}  // namespace brivex::api
