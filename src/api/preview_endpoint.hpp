#pragma once
// POST /api/printer/preview: what a printer with a given paper width and character
// settings puts on paper for a built-in sample order, rendered by the same layouts and
// encoder that print real orders and decoded back into lines through the character table
// the job selects, so the configuration dialog shows the real result.
// With "logo": true, the stored logo prints on top of the receipt, and the preview shows
// its raster as a line of its own carrying a PNG data URL.
#include "api/routes.hpp"
#include "escpos/logo.hpp"

namespace brivex::config {
class Service;
}

namespace brivex::api {

/// /api/printer/preview. The sample order, the layouts and the encoder are pure; with a
/// store the handler also reads the stored logo, so it runs as a blocking one.
class PreviewEndpoint : public EndpointGroup {
 public:
  /// `configs`, when given, must outlive the group; without it "logo" shows nothing.
  explicit PreviewEndpoint(config::Service* configs = nullptr) : configs_(configs) {}

  void addRoutes(Routes& routes) override;

 private:
  void preview(Exchange& ex);

  config::Service* configs_;
  escpos::LogoCache logos_;
};

}  // namespace brivex::api
