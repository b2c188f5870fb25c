#pragma once
// POST /api/printer/preview: what a printer with a given paper width and character
// settings puts on paper for a built-in sample order, rendered by the same layouts and
// encoder that print real orders and decoded back into lines through the character table
// the job selects, so the configuration dialog shows the real result.
#include "api/routes.hpp"

namespace brivex::api {

/// /api/printer/preview. Holds no component: the sample order, the layouts and the
/// encoder are pure, so the handler is quick.
class PreviewEndpoint : public EndpointGroup {
 public:
  void addRoutes(Routes& routes) override;

 private:
  static void preview(Exchange& ex);
};

}  // namespace brivex::api
