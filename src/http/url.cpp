/*
 * Text functions without shared state for request paths and for Host and Origin values.
 * percentDecode undoes escapes, cleanPath normalises a path through cleanRooted, and escapePath
 * encodes one for a URL. Decoding has to come before cleaning, or "%2e%2e" would not be seen as
 * "..". sameOrigin cuts host and port out of the origin with urlHostPort and compares them with
 * the Host value.
 */
#include "http/url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/strings.hpp"

namespace brivex::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lexical clean of a rooted path (the rules of path.Clean in Go's standard library,
// which the browsers' own URL normalisation agrees with for these cases).
std::string cleanRooted(std::string_view p) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t slash = p.find('/', i);
    std::string_view element = p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (element.empty() || element == ".") {
      // dropped
    } else if (element == "..") {
      // At the root ".." has nothing to remove and is ignored, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(element);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (auto element : parts) {
    out += '/';
    out += element;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits must be there: "%41" passes at i = 0 because 2 < 3, while "%4" fails.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]);
    int lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a "/" that the result cannot tell from a literal one.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string escapePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, because a negative char would make c >> 4 a negative index into hex. A space, 0x20,
  // becomes "%20".
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' ||
                c == ';' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  std::string np = cleanRooted(p);
  // cleanRooted drops the trailing slash, so it is restored here: "/a//b/" becomes "/a/b" and then
  // "/a/b/". The root already ends in one.
  if (p.back() == '/' && np != "/") {
    // Keep the original when it differs only by its trailing slash.
    if (p.size() == np.size() + 1 && p.starts_with(np)) {
      np = p;
    } else {
      np += '/';
    }
  }
  return np;
}

std::string hostOnly(std::string_view host) {
  host = trimSpace(host);
  if (startsWith(host, "[")) {
    std::size_t close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    // A single colon separates a port; several mean a bare IPv6 address, which stays whole.
    host = host.substr(0, host.find(':'));
  }
  std::string out = toLowerAscii(host);
  if (out.ends_with('.')) out.pop_back();
  return out;
}

namespace {

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host and port of a URL ("http://user@Host:80/x" -> "Host:80"); none when the text
// is no URL with an authority or its port is not a number.
std::optional<std::string_view> urlHostPort(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" ends the user info, since what follows it is the host.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (startsWith(authority, "[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    // Only a colon and digits may follow the bracket. An empty port passes, as allDigits holds for
    // empty text.
    if (!after.empty() && (after[0] != ':' || !allDigits(after.substr(1)))) return std::nullopt;
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!allDigits(authority.substr(colon + 1))) return std::nullopt;
  }
  return authority;
}

}  // namespace

bool sameOrigin(std::string_view origin, std::string_view hostHeader) {
  auto hostPort = urlHostPort(origin);
  // Compares text with text, so a port must be written alike on both sides. The origin "null" has
  // no "://" and never matches.
  return hostPort && !hostPort->empty() && equalFoldAscii(*hostPort, hostHeader);
}

}  // namespace brivex::http
