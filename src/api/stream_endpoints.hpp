#pragma once
// The order stream under /api/sse/: connecting with credentials, disconnecting, and
// the stream's status.
#include "api/routes.hpp"

namespace brivex::config {
class Service;
}
namespace brivex::order {
class Processor;
}
namespace brivex::sse {
class Client;
}

namespace brivex::api {

/// /api/sse/connect (stores the credentials, then starts the processor, which runs the
/// stream), /api/sse/disconnect and /api/sse/status.
class StreamEndpoints : public EndpointGroup {
 public:
  /// The components must outlive the group.
  StreamEndpoints(config::Service& configs, order::Processor& processor, sse::Client& stream)
      : configs_(configs), processor_(processor), stream_(stream) {}

  void addRoutes(Routes& routes) override;

 private:
  void connect(Exchange& ex);
  void disconnect(Exchange& ex);
  void status(Exchange& ex);

  config::Service& configs_;
  order::Processor& processor_;
  sse::Client& stream_;
};

}  // namespace brivex::api
