// Backend-neutral parts of the HTTP client: the contract both backends keep (which
// requests go out, how an answer's head reads, the texts of the errors) and the
// helpers built on `Open`.
#include "net/http_client.hpp"

#include <cctype>
#include <charconv>
#include <cstring>

#include "common/strings.hpp"

namespace brivex::net {
namespace {

// Whether `c` may appear in an HTTP token (a method or a header field name).
bool isTokenChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL of its string, so without the zero test a NUL byte
  // would pass as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// An empty string is no token, so prepareRequest refuses an empty method or header name through
// this same check.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// A header value that would break the request's framing (CR, LF or NUL).
bool hasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and hold only CR and LF.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Spaces and control bytes end a URL part; the stacks behind both backends refuse them.
bool hasSpaceOrControl(std::string_view s) {
  // Read as unsigned, bytes from 0x80 up pass; as signed char they could be negative and count as
  // control bytes.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Bytes no host name holds (a percent sign, '|', '~' and '_' are let through, as libcurl does).
bool isBadHostChar(unsigned char c) {
  // The range test comes first and catches NUL, which strchr would otherwise find as its string's
  // terminator.
  return c <= 0x20 || c == 0x7F || std::strchr("!\"$&'()*+,;<=>\\^`{}[]", c) != nullptr;
}

// Checks the alphabet only, not the address's structure: "1:::2" passes, while a zone suffix with
// a percent sign does not.
bool isIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The method as errors name it: "Get", "Post", ...
std::string methodForMessage(const std::string& method) {
  // Guards the write to out[0] below, which needs at least one character.
  if (method.empty()) return method;
  std::string out = toLowerAscii(method);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string requestName(const PreparedRequest& request) {
  return methodForMessage(request.method) + " \"" + request.url + "\"";
}

// Splits an absolute http(s) URL into `out` and names its scheme; the reason it cannot be
// used otherwise. The reasons read as libcurl words them, as the Linux build always
// reported them. Only the scheme is read from a URL of another scheme.
std::optional<std::string> splitUrl(std::string_view url, PreparedRequest& out, std::string& scheme) {
  std::size_t n = 0;
  while (n < url.size() && url[n] != ':') {
    const char c = url[n];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (n > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) break;
    ++n;
  }
  // The size test must precede url[n]. "host/path" stops at the slash and is a bad scheme, but
  // "localhost:80" reads as scheme "localhost" and is left for the caller to refuse.
  if (n == 0 || n == url.size() || url[n] != ':') return "Bad scheme";
  scheme = toLowerAscii(url.substr(0, n));
  if (scheme != "http" && scheme != "https") return std::nullopt;  // refused by the caller, by name
  std::string_view rest = url.substr(n + 1);
  // A third slash gets past this test, but then the authority is empty and the host check refuses
  // the URL.
  if (!startsWith(rest, "//")) return "Unsupported number of slashes following scheme";
  rest.remove_prefix(2);

  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // The last '@' ends the user info, and it is dropped before the port is looked for: in
  // "u:p@h:81" the first colon would otherwise make "u" the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // A bracketed literal needs its own branch because its colons are part of the address:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (startsWith(authority, "[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return "Bad IPv6 address";
    host = authority.substr(1, close - 1);
    if (host.empty()) return "Bad IPv6 address";
    for (char c : host) {
      if (!isIpv6Char(c)) return "Bad IPv6 address";
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "Port number was not a decimal number between 0 and 65535";
      port = after.substr(1);
      hasPort = true;
    }
  } else {
    // Splits at the first colon, so an extra one lands in the port and fails there: "a:1:2" leaves
    // "1:2", which is not all digits.
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty()) return "No host part in the URL";
    for (unsigned char c : host) {
      if (isBadHostChar(c)) return "Bad hostname";
    }
  }
  if (host.empty()) return "No host part in the URL";
  out.host = std::string(host);

  // The scheme's default also stands when the URL has a colon with nothing after it, as in "h:".
  out.port = scheme == "https" ? 443 : 80;
  if (hasPort && !port.empty()) {
    // Parsed wider than 16 bits so that 70000 is seen and refused rather than cut down by the
    // cast. Comparing `end` with the end of the text refuses trailing characters such as "80x";
    // port 0 is accepted.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return "Port number was not a decimal number between 0 and 65535";
    }
    out.port = static_cast<std::uint16_t>(value);
  }

  // The fragment is cut off before the query is sought, since a '?' after '#' belongs to the
  // fragment: "/a?b#c?d" splits into "/a", "?b" and "#c?d".
  const std::size_t hash = tail.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash);
  const std::string_view pathAndQuery = tail.substr(0, hash);
  const std::size_t question = pathAndQuery.find('?');
  const std::string_view path = pathAndQuery.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : pathAndQuery.substr(question);
  if (hasSpaceOrControl(path)) return "Bad path";
  if (hasSpaceOrControl(query)) return "Bad query";
  if (hasSpaceOrControl(fragment)) return "Bad fragment";
  // The query keeps its '?', so an empty path with "?q=1" becomes "/?q=1".
  out.target = path.empty() ? "/" + std::string(query) : std::string(pathAndQuery);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equalFoldAscii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several %XX groups. The reserved
// size is only a lower bound, as an escaped byte takes three characters.
std::string queryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: '&' is 0x26 and gives "%26". `c` is unsigned, so both indexes stay within
      // 0 to 15.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Error invalidRequest(std::string_view why) {
  return Error("invalid request: " + std::string(why), make_error_code(errc::invalid_request));
}

Result<PreparedRequest> prepareRequest(const Request& request) {
  // Checks run in the order method, URL, scheme, headers, and the first failure is the one
  // reported.
  if (!isToken(request.method)) return fail(invalidRequest("invalid method \"" + request.method + "\""));
  PreparedRequest out;
  out.method = request.method;
  out.url = request.url;
  std::string scheme;
  if (auto why = splitUrl(request.url, out, scheme)) {
    return fail(invalidRequest("parse \"" + request.url + "\": " + *why));
  }
  // splitUrl gives no reason for a foreign scheme and leaves host, port and target unset, so this
  // test must come before `out` is used.
  if (scheme != "http" && scheme != "https") {
    return fail(invalidRequest("unsupported protocol scheme \"" + scheme + "\""));
  }
  out.secure = scheme == "https";
  for (const auto& h : request.headers) {
    // Header values end up as lines of the request, where a line break inside one would start
    // another header.
    if (!isToken(h.name) || hasLineBreakOrNul(h.value)) {
      return fail(invalidRequest("invalid header field \"" + h.name + "\""));
    }
    // The body framing and the host come from the URL and the body, never from the caller.
    if (equalFoldAscii(h.name, "Host") || equalFoldAscii(h.name, "Content-Length") ||
        equalFoldAscii(h.name, "Transfer-Encoding")) {
      continue;
    }
    out.headers.push_back(h);
  }
  // A set source wins over `body`. Its length may be absent, which the backend takes as chunked.
  if (request.bodySource) {
    out.hasBody = true;
    out.bodyLength = request.bodySize;
  } else {
    out.hasBody = !request.body.empty();
    // Without a body the length is a known 0, not none, so a POST with nothing to send is not sent
    // chunked.
    out.bodyLength = static_cast<std::int64_t>(request.body.size());
  }
  return out;
}

ResponseHead parseHeaderBlock(std::string_view block) {
  ResponseHead head;
  bool statusLine = true;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // Each pass drops one line from the block, the last one even without a line feed, so the loop
    // ends.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (statusLine) {  // "HTTP/1.1 200 OK": the digits after the first space
      statusLine = false;
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) continue;
      // The bound on the status stops a long run of digits before it can overflow the int; at most
      // six are taken. Without a digit after the space the status stays 0.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && head.status < 100000;
           ++i) {
        head.status = head.status * 10 + (line[i] - '0');
      }
      continue;
    }
    if (line.empty()) break;  // the end of the head
    // A folded line needs a header to continue; when none came before, it is handled like an
    // ordinary line.
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      head.headers.back().value.append(" ").append(trimSpace(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first colon separates, so "X: a:1" keeps "a:1" as its value. The name is not
    // trimmed.
    head.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1)))});
  }
  return head;
}

Error transferError(const PreparedRequest& request, std::string_view detail, std::error_code code) {
  return Error(requestName(request) + ": " + std::string(detail), code);
}

Error canceledError(const PreparedRequest& request) {
  return transferError(request, "context canceled", std::make_error_code(std::errc::operation_canceled));
}

Error bodySourceError(const PreparedRequest& request, Error cause) {
  return Error::wrap(requestName(request), Error::wrap("reading request body", std::move(cause)));
}

HttpClient::HttpClient(ClientOptions options) : options_(options) {}

// Built on Open: pulls the reader dry into one string. Every return destroys the reader, which
// ends the transfer, and on an error the part already read is discarded.
Result<Response> HttpClient::Do(const Request& request, std::stop_token stop, std::size_t maxBody) const {
  auto opened = Open(request, stop);
  if (!opened) return fail(opened.error());
  Response response;
  response.status = opened->head.status;
  response.headers = std::move(opened->head.headers);
  char chunk[16384];
  for (;;) {
    auto n = opened->body->Read(chunk);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    // Tested before appending, so the held body never exceeds the limit. With a limit of 10, 8
    // bytes held and 4 more fail, while exactly 10 pass.
    if (response.body.size() + *n > maxBody) {
      return fail(Error("response body larger than " + std::to_string(maxBody) + " bytes",
                        std::make_error_code(std::errc::message_size)));
    }
    response.body.append(chunk, *n);
  }
  return response;
}

}  // namespace brivex::net
