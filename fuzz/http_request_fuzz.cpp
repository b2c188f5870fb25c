// Every request to the local API passes the same gate before a handler runs: the
// HTTP parser with the server's limits, percent-decoding of the target's path,
// the Host guard, the Origin check and the router with its path cleaning. Whatever the
// bytes: no crash; handlers only ever see clean paths under their own pattern; a
// redirect leads to a path that is not redirected again and that survives being
// written into a Location header; only this machine's names pass the Host guard.

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/host_guard.hpp"
#include "fuzz_check.hpp"
#include "http/router.hpp"
#include "http/url.hpp"

using namespace brivex;
using brivex::fuzz::check;
namespace beast_http = boost::beast::http;

namespace {

// The machine the guard runs on, as its interface list and host name would say.
constexpr const char* kOwnAddress = "192.0.2.10";
constexpr const char* kOwnAddress6 = "fe80::1";
constexpr const char* kOwnName = "till-pc.lan";

std::vector<std::string> ownAddresses() { return {kOwnAddress, kOwnAddress6}; }
std::string ownName() { return kOwnName; }

// The shape of the agent's route table: exact paths, prefixes, the pass-through and
// the UI at the root.
const http::Router<int>& routes() {
  static const http::Router<int> router = [] {
    http::Router<int> r;
    int id = 0;
    for (const char* pattern : {"/api/printers", "/api/printer/", "/api/config/", "/api/sse/connect",
                                "/api/order/queue", "/api/version", "/restaurants/", "/ws", "/"}) {
      r.Handle(pattern, id++);
    }
    return r;
  }();
  return router;
}

bool isIpOf(std::string_view host, std::initializer_list<const char*> allowed, bool orLoopback) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  if (orLoopback && ip.is_loopback()) return true;
  for (const char* a : allowed) {
    if (ip == boost::asio::ip::make_address(a)) return true;
  }
  return false;
}

// What the guard may let through: loopback names and addresses, this machine's names
// and its own addresses. Anything else would let a foreign site's name in.
bool namesThisMachine(std::string_view hostHeader) {
  std::string host = http::hostOnly(hostHeader);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  for (const char* name : {"till-pc.lan", "till-pc.lan.local", "till-pc", "till-pc.local"}) {
    if (host == name) return true;
  }
  return isIpOf(host, {kOwnAddress, kOwnAddress6}, true);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

void checkPath(const std::string& path) {
  // Written back into a Location header and read again, a path stays itself.
  auto back = http::percentDecode(http::escapePath(path));
  check(back.has_value() && *back == path, "escapePath and percentDecode are inverses");

  std::string clean = http::cleanPath(path);
  check(!clean.empty() && clean.front() == '/', "a clean path is rooted");
  check(http::cleanPath(clean) == clean, "cleaning a clean path changes nothing");
  check(clean.find("//") == std::string::npos, "a clean path has no doubled slash");
  std::string padded = clean + "/";
  check(padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos,
        "a clean path has no dot segment");

  auto match = routes().Find(path);
  if (match.redirectPath) {
    check(match.handler == nullptr, "a redirect runs no handler");
    auto again = routes().Find(*match.redirectPath);
    check(!again.redirectPath, "a redirect target is not redirected again");
    return;
  }
  if (match.handler) {
    check(path == clean, "handlers only see clean paths");
    check(path.starts_with(match.pattern), "a handler only sees paths under its pattern");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The header and body limits of the local server.
  beast_http::request_parser<beast_http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1024 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (used < bytes.size() && !parser.is_done()) {
    std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (ec && ec != beast_http::error::need_more) return 0;
  if (!parser.is_header_done()) return 0;
  const auto& req = parser.get();

  // The origin form, as browsers send it: the path ends at the query.
  std::string_view target = req.target();
  if (auto path = http::percentDecode(target.substr(0, target.find('?'))); path && !path->empty()) checkPath(*path);

  std::string_view host = req[beast_http::field::host];
  static api::HostGuard guard(ownAddresses, ownName);
  if (guard.Allowed(host)) check(namesThisMachine(host), "only this machine's names pass the Host guard");

  if (auto origin = req.find(beast_http::field::origin); origin != req.end()) {
    if (http::sameOrigin(origin->value(), host)) {
      check(!host.empty() && lower(origin->value()).find(lower(host)) != std::string::npos,
            "a same-origin request names the Host it was sent to");
    }
  }
  return 0;
}
