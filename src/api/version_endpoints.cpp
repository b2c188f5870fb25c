// GET /api/version and GET /api/update/check: what this agent is, and whether a newer
// release is out.
#include "api/json_reply.hpp"
#include "api/server_impl.hpp"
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
  return json::marshal(VersionInfo{"Brivex Printer", std::string(version)}) + "\n";
}

void Server::Impl::handleVersion(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  // The reply never changes: built once, sent as a view of it.
  ex.reply.status = http::status::ok;
  ex.reply.headers.set(http::field::content_type, "application/json");
  ex.reply.setBodyView(versionJson);
}

void Server::Impl::handleUpdateCheck(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  std::string body = checkForUpdate(updateURL, version, options.updateCheckTimeout);
  body += '\n';
  ex.reply.status = http::status::ok;
  ex.reply.headers.set(http::field::content_type, "application/json");
  ex.reply.setBody(std::move(body));
}

}  // namespace brivex::api
