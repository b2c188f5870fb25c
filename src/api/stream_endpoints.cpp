/*
 * Lets a client start and stop the order stream and read its state. Connecting and disconnecting
 * act on the processor and run as blocking routes; the status only reads the stream client and
 * stays on the I/O thread.
 */
#include "api/stream_endpoints.hpp"

#include "api/endpoint_steps.hpp"
#include "api/stream_status.hpp"
#include "config/config_service.hpp"
#include "order/processor.hpp"

namespace brivex::api {

void StreamEndpoints::addRoutes(Routes& routes) {
  routes.blocking("/api/sse/connect", [this](Exchange& ex) { connect(ex); });
  routes.blocking("/api/sse/disconnect", [this](Exchange& ex) { disconnect(ex); });
  routes.quick("/api/sse/status", [this](Exchange& ex) { status(ex); });
}

void StreamEndpoints::connect(Exchange& ex) {
  if (refuseMethod(ex, {"POST"})) return;
  decodeAndApply<config::ApiConfig>(ex, [&](const config::ApiConfig& body) -> Result<void> {
    // Saving comes first: if it fails, the processor is not started and the error is returned to
    // decodeAndApply.
    if (auto r = configs_.SaveApiConfig(body.ApiKey, body.BusinessID); !r) return r;
    // The stream connects in the background; its outcome shows in the status, not here.
    processor_.Start();
    return {};
  });
}

void StreamEndpoints::disconnect(Exchange& ex) {
  if (refuseMethod(ex, {"POST"})) return;
  processor_.Stop();
  // Reported only after Stop has returned.
  jsonSuccess(ex.reply);
}

void StreamEndpoints::status(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, streamStatusOf(&stream_));
}

}  // namespace brivex::api
