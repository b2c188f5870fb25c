/*
 * Text helpers for URL paths: percentDecode undoes escapes, escapePath writes them and cleanPath
 * normalises slashes and dot segments. They do not call each other, so the caller decides the
 * order. That order matters, because decoding can produce new slashes and dots: "%2e%2e" becomes
 * "..", which only a later cleanPath resolves.
 */
#include "api/router.hpp"

namespace brivex::api {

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
      // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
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
    // Both digits must exist: "%4" is refused, while "%41" just fits, as index 2 is below size 3.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]);
    int lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Together with the loop's own step this passes the whole escape, so output is not decoded
    // again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::string escapePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, since a negative char would index outside the digit table; "ø" in UTF-8 becomes
  // "%C3%B8".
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
  // cleanRooted drops a trailing slash, and here it is put back: "/a//b/" is cleaned to "/a/b" and
  // returned as "/a/b/".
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

}  // namespace brivex::api
