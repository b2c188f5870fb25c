#include "net/url.hpp"

#include <charconv>

#include "common/strings.hpp"

namespace brivex::net {
namespace {

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Length of the scheme that begins `s` (the letters before its first ":"), or 0 when none does.
std::size_t schemeLength(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A colon at index 0 returns 0 as well, so ":80" counts as having no scheme.
    if (s[i] == ':') return i;
    if (!isSchemeChar(s[i], i == 0)) return 0;
  }
  return 0;
}

// Views into the text given to split, which must outlive them.
struct Split {
  std::string_view scheme;
  std::string_view authority;
  /// Path, query and fragment: everything after the authority.
  std::string_view rest;
};

std::optional<Split> split(std::string_view url) {
  std::size_t n = schemeLength(url);
  if (n == 0 || url.substr(n, 3) != "://") return std::nullopt;
  Split out;
  out.scheme = url.substr(0, n);
  std::string_view tail = url.substr(n + 3);
  std::size_t end = tail.find_first_of("/?#");
  out.authority = tail.substr(0, end);
  out.rest = end == std::string_view::npos ? std::string_view() : tail.substr(end);
  return out;
}

}  // namespace

std::optional<UrlOrigin> parseOrigin(std::string_view url) {
  auto parts = split(trimSpace(url));
  if (!parts) return std::nullopt;
  std::string_view authority = parts->authority;
  // Cutting at the last '@' keeps a ':' or '@' inside the user info from being read as part of
  // host or port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Brackets go first because an IPv6 host has colons of its own: "[::1]:8080" gives "::1" and
  // "8080".
  if (startsWith(authority, "[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = toLowerAscii(parts->scheme);
  origin.host = toLowerAscii(host);
  // "h:" lands here too and gets the scheme's default.
  if (port.empty()) {
    origin.port = origin.scheme == "https" ? 443 : origin.scheme == "http" ? 80 : 0;
    return origin;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end check rejects "80x", and the range check keeps the cast below from truncating.
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  origin.port = static_cast<std::uint16_t>(value);
  return origin;
}

std::optional<std::string> resolveReference(std::string_view base, std::string_view reference) {
  auto parts = split(base);
  if (!parts || !parseOrigin(base)) return std::nullopt;
  reference = trimSpace(reference);
  if (schemeLength(reference) > 0) return std::string(reference);
  std::string prefix = std::string(parts->scheme) + ":";
  if (startsWith(reference, "//")) return prefix + std::string(reference);
  prefix += "//" + std::string(parts->authority);
  if (startsWith(reference, "/")) return prefix + std::string(reference);
  std::string_view path = parts->rest.substr(0, parts->rest.find_first_of("?#"));
  if (startsWith(reference, "?")) return prefix + std::string(path) + std::string(reference);
  // A relative path replaces the last segment of the base's path.
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash + 1));
  return prefix + directory + std::string(reference);
}

}  // namespace brivex::net
