#pragma once
// The order stream's state as the API and the live channel report it.
#include <string>

namespace brivex::sse {
class Client;
}

namespace brivex::api {

/// {"connected":…,"status":…}.
struct StreamStatus {
  bool Connected = false;
  std::string Status;
  template <class V>
  void describe(V& v) {
    v("connected", Connected);
    v("status", Status);
  }
};

/// The state of `client`; without one, not connected ("disconnected").
StreamStatus streamStatusOf(const sse::Client* client);

}  // namespace brivex::api
