#pragma once
// The stored configuration under /api/config/: printer records, the platform
// credentials (whose key never leaves the agent), the UI's settings and the site's logo.
#include <cstddef>
#include <string_view>

#include "api/routes.hpp"

namespace brivex::config {
class Service;
}

namespace brivex::api {

/// /api/config/printers, /api/config/printers/{id}, /api/config/api,
/// /api/config/settings and /api/config/logo. Every handler blocks (the store reads and
/// writes files).
class ConfigEndpoints : public EndpointGroup {
 public:
  /// The store must outlive the group.
  explicit ConfigEndpoints(config::Service& configs) : configs_(configs) {}

  void addRoutes(Routes& routes) override;

  /// The largest request body of `path` when it is larger than the server's usual one
  /// (the logo's 2 MiB); 0 otherwise.
  static std::size_t bodyLimitFor(std::string_view path);

 private:
  void printers(Exchange& ex);
  void printerByID(Exchange& ex);
  void credentials(Exchange& ex);
  void settings(Exchange& ex);
  void logo(Exchange& ex);

  config::Service& configs_;
};

}  // namespace brivex::api
