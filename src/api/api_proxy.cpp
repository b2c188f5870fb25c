/*
 * Relays requests under the /restaurants/ prefix to the configured base URL and hands the answer
 * back. Path and query are rebuilt into an absolute URL that is checked first; headers, body and
 * declared length then go out as one request. The answer is held in memory, up to a fixed limit,
 * before it is passed on. Failures become JSON errors: 500 when the request could not be formed,
 * 502 when the exchange failed.
 */
#include "api/api_proxy.hpp"

#include <boost/url/parse.hpp>
#include <charconv>

#include "api/json_reply.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"
#include "http/url.hpp"
#include "net/http_client.hpp"

namespace brivex::api {

namespace {

// Connection-level fields describe one hop, not the message; the relay sets its own.
bool hopByHop(std::string_view name) {
  // Host and Content-Length are listed because the first names this agent and the second travels
  // separately, as bodySize or announcedLength.
  for (std::string_view h : {"connection", "keep-alive", "proxy-connection", "te", "trailer", "transfer-encoding",
                             "upgrade", "expect", "host", "content-length"}) {
    if (equalFoldAscii(name, h)) return true;
  }
  return false;
}

// Requires http or https and a host. A base URL of "localhost:8080" is refused, since "localhost"
// then reads as the scheme.
bool usableTarget(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  std::string scheme = toLowerAscii(parsed->scheme());
  return (scheme == "http" || scheme == "https") && !parsed->encoded_host().empty();
}

}  // namespace

void ApiProxy::addRoutes(Routes& routes) {
  routes.blocking("/restaurants/", [this](Exchange& ex) { relay(ex); });
}

void ApiProxy::relay(Exchange& ex) {
  const http::HttpRequest& req = ex.request;
  std::string target = baseURL_ + ex.path;
  if (!ex.rawQuery.empty()) target += "?" + ex.rawQuery;
  std::string method(ex.method());
  logPrintf("Proxying %s %s -> %s", method.c_str(), ex.path.c_str(), target.c_str());

  // The decoded path goes back on the wire escaped, as a URL must carry it.
  net::Request outbound;
  outbound.method = method;
  outbound.url = baseURL_ + http::escapePath(ex.path);
  if (!ex.rawQuery.empty()) outbound.url += "?" + ex.rawQuery;
  if (!usableTarget(outbound.url)) {
    jsonError(ex.reply, "Failed to create proxy request", http::status::internal_server_error);
    return;
  }
  for (const auto& field : req) {
    if (hopByHop(field.name_string())) continue;
    outbound.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  if (ex.readBody) {
    outbound.bodySource = ex.readBody;
    // The length the browser announced; a chunked body is relayed chunked.
    if (auto it = req.find(http::field::content_length); it != req.end()) {
      std::int64_t n = 0;
      std::string_view v = it->value();
      // A length that does not parse leaves bodySize at its default.
      if (std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc()) outbound.bodySize = n;
    }
  } else {
    outbound.body = req.body();
  }

  net::HttpClient client(net::ClientOptions{timeout_, true});
  auto response = client.Do(outbound, {}, maxReply_);
  if (!response) {
    // A request the client rejects as malformed gets the same 500 as an unusable URL.
    if (response.error().is(errc::invalid_request)) {
      jsonError(ex.reply, "Failed to create proxy request", http::status::internal_server_error);
      return;
    }
    logPrintf("Proxy request failed: %s", response.error().message().c_str());
    jsonError(ex.reply, "Proxy request failed: " + response.error().message(), http::status::bad_gateway);
    return;
  }
  std::optional<std::uint64_t> announced;
  for (const auto& header : response->headers) {
    // Read before the hop-by-hop test below drops this field, because a HEAD answer still needs
    // it.
    if (equalFoldAscii(header.name, "content-length")) {
      std::uint64_t n = 0;
      if (std::from_chars(header.value.data(), header.value.data() + header.value.size(), n).ec == std::errc()) {
        announced = n;
      }
    }
    if (hopByHop(header.name)) continue;
    ex.reply.headers.insert(header.name, header.value);
  }
  ex.reply.status = static_cast<http::status>(response->status);
  // A HEAD answer has no body to measure, so the platform's figure is kept: Content-Length 512 is
  // announced as 512.
  if (ex.method() == "HEAD" && announced) ex.reply.announcedLength = announced;
  ex.reply.setBody(std::move(response->body));
}

}  // namespace brivex::api
