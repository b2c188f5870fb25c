#pragma once
// Checks and texts that every outbound HTTP backend applies to a request the same way.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/strings.hpp"

namespace brivex::net {

/// Whether `c` may appear in an HTTP token (a method or a header field name).
inline bool isTokenChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

/// Whether `s` is a non-empty HTTP token.
inline bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

/// Whether a header value would break the request's framing (CR, LF or NUL).
inline bool hasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

/// The error of a request that cannot be built from its input, the same from every
/// backend: "invalid request: <why>", carrying `errc::invalid_request` (the pass-through
/// answers it with 500 "Failed to create proxy request", the stream logs "failed to
/// create request").
inline Error invalidRequest(const std::string& why) {
  return Error("invalid request: " + why, make_error_code(errc::invalid_request));
}

/// The method as errors name it: "Get", "Post", ...
inline std::string methodForMessage(const std::string& method) {
  if (method.empty()) return method;
  std::string out = toLowerAscii(method);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace brivex::net
