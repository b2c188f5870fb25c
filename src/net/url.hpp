#pragma once
// Pieces of absolute http(s) URLs: the origin a redirect is judged by, and the address
// a Location header names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivex::net {

/// Scheme, host and port of an absolute URL. Scheme and host are lower case; the port is
/// filled in from the scheme when the URL names none (http 80, https 443, others 0).
struct UrlOrigin {
  std::string scheme;
  /// Without the brackets of an IPv6 literal.
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const UrlOrigin&) const = default;
};

/// The origin of `url`; none when it is not an absolute URL with a host and a valid port.
std::optional<UrlOrigin> parseOrigin(std::string_view url);

/// The absolute URL that `reference` names when read against the absolute URL `base`:
/// `reference` itself when it has a scheme; otherwise a scheme-relative ("//host/path"),
/// absolute-path ("/path"), query ("?q") or relative-path reference is joined to `base`.
/// Dot segments are left for the server. None when `base` has no origin.
std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

}  // namespace brivex::net
