#include "api/request_guard.hpp"

#include "api/json_reply.hpp"
#include "http/url.hpp"

namespace brivex::api {

namespace {

bool changesState(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

/// Scans are GETs, yet each opens many sockets and rewrites the printer registry.
bool isScan(std::string_view path) {
  return path == "/api/printer/scan" || path == "/api/printer/scan-network" || path == "/api/printer/scan-all";
}

/// What a browser says of a request that another site's page made: also sent where an
/// `Origin` is not (plain GETs from images, links and scripts).
bool fromAnotherSite(const http::HttpRequest& req) {
  std::string_view site = req["Sec-Fetch-Site"];
  return site == "cross-site" || site == "same-site";
}

}  // namespace

RequestGuard::RequestGuard(HostGuard::AddressSource addresses, HostGuard::NameSource hostName)
    : hosts_(std::move(addresses), std::move(hostName)) {}

bool RequestGuard::admit(http::Exchange& ex) {
  const http::HttpRequest& req = ex.request;
  Reply& reply = ex.reply;
  reply.headers.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  reply.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
  std::string_view host = req[http::field::host];
  auto originField = req.find(http::field::origin);
  bool hasOrigin = originField != req.end();
  bool ownOrigin = hasOrigin && http::sameOrigin(originField->value(), host);
  if (ownOrigin) reply.headers.set("Access-Control-Allow-Origin", originField->value());

  // A name that is not this machine's reached us through someone's DNS (rebinding).
  if (!host.empty() && !hosts_.Allowed(host)) {
    jsonError(reply, "Host not allowed", http::status::forbidden);
    return false;
  }
  if (ex.method() == "OPTIONS") {
    reply.status = http::status::ok;
    reply.setBody({});
    return false;
  }
  if (ex.path == "*") {
    reply.status = http::status::bad_request;
    reply.setBody({});
    return false;
  }
  // Another site's page may make the browser send this request, but not read the answer;
  // a request that changes something must therefore come from our own pages.
  if (hasOrigin && !ownOrigin && changesState(ex.method())) {
    jsonError(reply, "Cross-origin request refused", http::status::forbidden);
    return false;
  }
  // A page looping scans would starve printing of file descriptors.
  if (isScan(ex.path) && ((hasOrigin && !ownOrigin) || fromAnotherSite(req))) {
    jsonError(reply, "Cross-origin request refused", http::status::forbidden);
    return false;
  }
  return true;
}

}  // namespace brivex::api
