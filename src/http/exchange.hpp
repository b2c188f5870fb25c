#pragma once
// One request and the reply being built for it, as the local server's handlers see them.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace brivex::http {

// Beast's message types, fields and status codes are the engine's own vocabulary.
using namespace boost::beast::http;

/// A request with its header fields and, unless the route streams it, its whole body.
using HttpRequest = http::request<http::string_body>;

/// The reply under construction: status, header fields and a body that is either
/// owned or a view of storage that outlives the reply (embedded files).
class Reply {
 public:
  http::status status = http::status::ok;
  http::fields headers;

  void setBody(std::string body) {
    owned_ = std::move(body);
    view_ = {};
    isView_ = false;
  }
  void setBodyView(std::string_view body) {
    owned_.clear();
    view_ = body;
    isView_ = true;
  }
  std::string_view body() const { return isView_ ? view_ : std::string_view(owned_); }

  /// When set, this Content-Length is announced and no body is sent (replies to HEAD).
  std::optional<std::uint64_t> announcedLength;

 private:
  std::string owned_;
  std::string_view view_;
  bool isView_ = false;
};

class Connection;

/// Pulls the next bytes of a streamed request body into the buffer; 0 at its end.
/// Blocks, so only handlers running off the I/O threads may call it.
using BodyPull = std::function<Result<std::size_t>(std::span<char>)>;

/// One request being answered.
struct Exchange {
  HttpRequest& request;
  /// The path, percent-decoded.
  std::string path;
  /// The query string as received, without "?"; empty when there is none.
  std::string rawQuery;
  Reply reply;
  /// Set for routes that stream their request body; the body is then not in `request`.
  BodyPull readBody;
  /// The connection the request arrived on (for upgrades).
  std::shared_ptr<Connection> connection;
  /// Set by a handler that took the connection over; no reply is then written.
  bool hijacked = false;

  std::string_view method() const { return request.method_string(); }
};

}  // namespace brivex::http
