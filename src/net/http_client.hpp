#pragma once
// Outbound HTTP: the one seam through which the agent talks to servers on the
// internet (the order stream, the update manifest, the platform pass-through).
// The backend is chosen per platform (libcurl elsewhere, the OS HTTP stack on
// Windows); both keep these names and this behaviour.
//
// TLS certificates are verified and proxies are taken from the standard
// environment variables (http_proxy, https_proxy, no_proxy), as the backend does
// by default. Responses are passed on as received: nothing is decompressed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace brivex::net {

/// One header line. Names keep the spelling they were given or received with.
struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

/// Header lines in order; a name may appear more than once (one entry per value).
using Headers = std::vector<Header>;

/// The value of the first header named `name` (ASCII case-insensitive), or none.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

/// Fills `buffer` with the next bytes of a request body and returns how many it
/// wrote; 0 means the body is complete. An error aborts the request. May block.
using BodySource = std::function<Result<std::size_t>(std::span<char> buffer)>;

/// One outbound request.
struct Request {
  /// Any token method ("GET", "POST", "PATCH", ...), sent as given.
  std::string method = "GET";
  /// Absolute http or https URL.
  std::string url;
  /// Sent as given, in order, each entry as its own line. Host, Content-Length and
  /// Transfer-Encoding are set by the client from the URL and the body and are not
  /// taken from here. No header is added that is not listed here (besides Host and
  /// the body framing).
  Headers headers;
  /// The body when it is held in memory. Ignored when `bodySource` is set.
  std::string body;
  /// A streamed body, pulled while the request is sent.
  BodySource bodySource;
  /// Length of the streamed body when known; otherwise it is sent chunked.
  std::optional<std::int64_t> bodySize;
};

/// Settings of one client; fixed at construction.
struct ClientOptions {
  /// Limit for the whole exchange (connect, TLS, redirects, headers and body);
  /// zero means no limit, as the long-lived order stream needs.
  std::chrono::milliseconds timeout{0};
  /// Follows up to 10 redirects when true; otherwise the 3xx answer is returned.
  bool followRedirects = true;
};

/// The status line and headers of the final answer (after redirects).
struct ResponseHead {
  int status = 0;
  Headers headers;
};

/// A whole answer held in memory.
struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

/// The body of an answer, read as it arrives. Owns the transfer: destroying it ends
/// the connection. Used from one thread at a time.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  /// Waits for the next bytes and copies up to `buffer.size()` of them; 0 at the end
  /// of the body. Errors: the transfer failed, timed out (std::errc::timed_out) or
  /// was cancelled through the stop token given to `Open` (std::errc::operation_canceled).
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

/// An answer whose body is still to be read.
struct StreamingResponse {
  ResponseHead head;
  std::unique_ptr<BodyReader> body;
};

/// An HTTP client. Cheap to create; holds no connection between calls, so one may
/// be shared by threads or made per request.
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});

  /// Sends `request` and returns once the final answer's status and headers are in;
  /// the body is then read from the returned reader. Any status is a success here.
  /// Requesting stop on `stop` ends a blocked connect, send or read promptly (within
  /// milliseconds), before or after `Open` returned.
  /// Errors: "invalid request: ..." (`errc::invalid_request`) when the URL, method or
  /// a header cannot be used, before anything is sent; transport
  /// failures with the backend's text; time-out (std::errc::timed_out); cancellation
  /// (std::errc::operation_canceled).
  Result<StreamingResponse> Open(const Request& request, std::stop_token stop = {}) const;

  /// `Open`, then the whole body read into memory. `maxBody` bounds the body; a longer
  /// body is an error (std::errc::message_size). Errors as for `Open`.
  Result<Response> Do(const Request& request, std::stop_token stop = {},
                      std::size_t maxBody = static_cast<std::size_t>(-1)) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

/// `value` escaped for use as one URL query value ("a b&c" -> "a+b%26c").
std::string queryEscape(std::string_view value);

// ---- The contract every backend keeps ---------------------------------------------
// What a request may be and how an answer's head reads are decided here, once, with
// the texts of the errors; a backend only hands the bytes to its HTTP stack.

/// A request that passed `prepareRequest`, in the pieces a backend sends.
struct PreparedRequest {
  /// The method and URL as given (errors name the request by them).
  std::string method;
  std::string url;
  /// True for https.
  bool secure = false;
  /// The host as the URL names it, without the brackets of an IPv6 literal.
  std::string host;
  /// The URL's port, or the scheme's (80, 443) when it names none.
  std::uint16_t port = 0;
  /// Path and query as written ("/" when the URL has no path); the fragment is not sent.
  std::string target;
  /// The caller's headers in order, without Host, Content-Length and Transfer-Encoding
  /// (those come from the URL and the body).
  Headers headers;
  /// Whether a body goes out (held in memory, or streamed from `bodySource`).
  bool hasBody = false;
  /// The body's length when known before sending; none for a streamed body of unknown
  /// length, which is sent chunked.
  std::optional<std::int64_t> bodyLength;
};

/// Checks `request` before anything is sent and splits its URL.
/// Errors carry `errc::invalid_request` and read "invalid request: " and then
/// `invalid method "<m>"` (not an HTTP token), `parse "<url>": <why>` (no absolute URL
/// with a host), `unsupported protocol scheme "<s>"` (not http or https) or
/// `invalid header field "<name>"` (a name that is no token, or a value holding CR, LF
/// or NUL).
Result<PreparedRequest> prepareRequest(const Request& request);

/// The status and headers of one answer's head as received: a status line
/// ("HTTP/1.1 200 OK") and header lines, each ending in CRLF or LF, up to an empty line.
/// Names and values keep their spelling; values lose the spaces around them; a folded
/// line (starting with a space or tab) continues the value before it after one space;
/// a line without a colon is ignored. Status 0 when the status line has no code.
ResponseHead parseHeaderBlock(std::string_view block);

/// "invalid request: <why>" with `errc::invalid_request`: the request cannot be built
/// (the pass-through answers it with 500 "Failed to create proxy request", the stream
/// logs "failed to create request").
Error invalidRequest(std::string_view why);

/// A failed exchange, named by its request: "<Method> \"<url>\": <detail>" ("Get", "Post").
Error transferError(const PreparedRequest& request, std::string_view detail, std::error_code code = {});

/// The exchange ended through its stop token: "<Method> \"<url>\": context canceled",
/// with std::errc::operation_canceled.
Error canceledError(const PreparedRequest& request);

/// The request body's source failed: "<Method> \"<url>\": reading request body: <cause>",
/// keeping `cause` attached.
Error bodySourceError(const PreparedRequest& request, Error cause);

}  // namespace brivex::net
