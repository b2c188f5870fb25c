#pragma once
// URL pieces the HTTP engine works with: request paths (decoding, cleaning, escaping)
// and the host names of the Host and Origin header fields.
#include <optional>
#include <string>
#include <string_view>

namespace brivex::http {

/// The percent-decoded form of a request path; none when an escape is malformed
/// ("%" not followed by two hex digits).
std::optional<std::string> percentDecode(std::string_view raw);

/// `path` with every byte outside the unreserved set and "$&+,/:;=@" percent-encoded,
/// as a path is written back into a URL.
std::string escapePath(std::string_view path);

/// The lexically cleaned form of a URL path: rooted, no "." or ".." elements, no
/// doubled slashes; a trailing slash is kept when the input had one.
std::string cleanPath(std::string_view path);

/// The host part of a Host header value: brackets and port removed, lower-cased,
/// one trailing dot removed ("[::1]:9700" -> "::1", "PC.local.:80" -> "pc.local").
std::string hostOnly(std::string_view hostHeader);

/// Whether the Origin header value names the same host and port as the Host header
/// (ASCII case-insensitive). An origin that does not parse as a URL never does.
bool sameOrigin(std::string_view origin, std::string_view hostHeader);

}  // namespace brivex::http
