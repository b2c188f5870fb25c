/*
 * Answers what this agent is and whether an update exists. The version reply is built in the
 * constructor and served on the I/O thread, while the update check contacts its server on each
 * request and so runs as a blocking route.
 */
#include "api/version_endpoints.hpp"

#include "api/endpoint_steps.hpp"
#include "api/update_check.hpp"

namespace brivex::api {

namespace {

struct VersionInfo {
  std::string Name;
  std::string Version;
  template <class V>
  void describe(V& v) {
    v("name", Name);
    v("version", Version);
  }
};

}  // namespace

std::string versionReplyBody(std::string_view version) {
  // The line feed is part of the stored body; updateCheck adds its own.
  return json::marshal(VersionInfo{"Brivex Printer", std::string(version)}) + "\n";
}

// The reply is built from the member, as the parameter has been moved from by then; version_ must
// stay declared before versionJson_.
VersionEndpoints::VersionEndpoints(std::string version, std::string updateURL, std::chrono::milliseconds checkTimeout)
    : version_(std::move(version)),
      updateURL_(std::move(updateURL)),
      checkTimeout_(checkTimeout),
      versionJson_(versionReplyBody(version_)) {}

void VersionEndpoints::addRoutes(Routes& routes) {
  routes.quick("/api/version", [this](Exchange& ex) { version(ex); });
  routes.blocking("/api/update/check", [this](Exchange& ex) { updateCheck(ex); });
}

void VersionEndpoints::version(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  // The reply never changes: built once, sent as a view of it.
  ex.reply.status = http::status::ok;
  ex.reply.headers.set(http::field::content_type, "application/json");
  ex.reply.setBodyView(versionJson_);
}

void VersionEndpoints::updateCheck(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  std::string body = checkForUpdate(updateURL_, version_, checkTimeout_);
  body += '\n';
  // The status is 200 even when the check failed; the error is told in the body.
  ex.reply.status = http::status::ok;
  ex.reply.headers.set(http::field::content_type, "application/json");
  ex.reply.setBody(std::move(body));
}

}  // namespace brivex::api
