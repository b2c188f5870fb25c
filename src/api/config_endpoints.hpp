#pragma once
// The stored configuration under /api/config/: printer records, the platform
// credentials (whose key never leaves the agent) and the UI's settings.
#include "api/routes.hpp"

namespace brivex::config {
class Service;
}

namespace brivex::api {

/// /api/config/printers, /api/config/printers/{id}, /api/config/api and
/// /api/config/settings. Every handler blocks (the store reads and writes files).
class ConfigEndpoints : public EndpointGroup {
 public:
  /// The store must outlive the group.
  explicit ConfigEndpoints(config::Service& configs) : configs_(configs) {}

  void addRoutes(Routes& routes) override;

 private:
  void printers(Exchange& ex);
  void printerByID(Exchange& ex);
  void credentials(Exchange& ex);
  void settings(Exchange& ex);

  config::Service& configs_;
};

}  // namespace brivex::api
