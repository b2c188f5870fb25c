/*
 * Serves one client connection as a coroutine: run loops over readHead, applyLimits, readBody, the
 * server's handler and writeReply until a step fails, keep-alive ends or the server stops. Steps
 * that refuse a request write the error reply themselves and return false or no value, which makes
 * run close. A handler may pull a large body through pullBody while it runs, or take the socket
 * over with takeSocket, after which run neither replies nor closes. The steps share buffer_, which
 * may already hold bytes the next step needs, and requestDeadline_.
 */
#include "http/connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <string>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "http/http_server.hpp"
#include "http/url.hpp"

namespace brivex::http {

namespace {

// Hands errors back as a value beside the result, so the coroutines test ec instead of catching
// exceptions.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Errors that only mean the peer or our own time-out ended the connection.
bool isQuietEnd(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::bad_descriptor || ec == asio::error::broken_pipe || ec == asio::error::not_connected;
}

// Splits an origin-form (or absolute-form) request target into decoded path and raw query.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  if (target == "*") {
    path = "*";
    return true;
  }
  if (startsWith(target, "http://") || startsWith(target, "https://")) {
    std::size_t authority = target.find("//") + 2;
    std::size_t slash = target.find_first_of("/?", authority);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.front() == '?') {
      path = "/";
      rawQuery = std::string(target.substr(1));
      return true;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  // The query is cut off before decoding, so an escaped question mark stays in the path:
  // "/a%3Fb?c=1" gives "/a?b" and "c=1".
  std::size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  // Most paths carry no escapes: take them as they are instead of decoding a copy.
  if (rawPath.find('%') == std::string_view::npos) {
    path.assign(rawPath);
  } else {
    auto decoded = percentDecode(rawPath);
    if (!decoded) return false;
    path = std::move(*decoded);
  }
  rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  return true;
}

bool bodyFree(http::status s) {
  auto code = static_cast<unsigned>(s);
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

}  // namespace

Connection::Connection(HttpServer& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), buffer_(server.options().headerLimit + 16 * 1024) {
  server_.registerConnection(this);
}

Connection::~Connection() { server_.unregisterConnection(this); }

// Both takeSocket and the scope guard in run call this; the flag keeps endRequest to one call per
// beginRequest.
void Connection::finishRequest() {
  if (requestCounted_) server_.endRequest();
  requestCounted_ = false;
}

tcp::socket Connection::takeSocket(std::function<void()> closer) {
  hijacked_ = true;
  // An upgraded connection is no request in progress: shutdown does not wait for it.
  finishRequest();
  closer_ = std::move(closer);
  // The stream's timer must not act on a socket that is about to belong to a new owner.
  stream_.expires_never();
  return stream_.release_socket();
}

// idle_ is set while run waits for a request head and cleared once one has arrived, so a request
// being handled is left alone.
void Connection::closeIfIdle() {
  if (idle_ && !hijacked_) stream_.close();
}

void Connection::closeNow() {
  if (hijacked_) {
    // stream_ gave its socket away, so only the new owner's closer can end the connection.
    if (closer_) closer_();
  } else {
    stream_.close();
  }
}

void Connection::closeGracefully() {
  boost::system::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

asio::awaitable<void> Connection::run() {
  // Keeps the object alive while the coroutine is suspended, whoever else lets go of it.
  auto self = shared_from_this();
  for (;;) {
    if (server_.stopping()) break;
    HeadParser head;
    if (!co_await readHead(head)) break;

    idle_ = false;
    server_.beginRequest();
    requestCounted_ = true;
    // Ends the count on every way out of the loop body, and on the normal path only after the
    // reply is written.
    struct RequestScope {
      Connection& c;
      ~RequestScope() { c.finishRequest(); }
    } scope{*this};

    auto admitted = co_await applyLimits(head);
    if (!admitted) break;
    HttpRequest request;
    if (!co_await readBody(head, *admitted, request)) break;

    Exchange exchange{request, std::move(admitted->path), std::move(admitted->rawQuery), {}, {}, self, false};
    if (admitted->streams) {
      // Holds the connection weakly, so a copy of the reader kept beyond the request does not
      // prolong its life.
      exchange.readBody = [weak = std::weak_ptr<Connection>(self)](std::span<char> buffer) -> Result<std::size_t> {
        auto c = weak.lock();
        if (!c) return fail("connection closed");
        return c->pullBody(buffer);
      };
    }
    bool handled = co_await handle(exchange);
    if (exchange.hijacked) co_return;

    // A streamed body the handler left unread would be taken for the next request.
    bool bodyLeft = admitted->streams && !bodyParser_->is_done();
    bodyParser_.reset();
    bool keepAlive = request.keep_alive() && !server_.stopping() && !bodyLeft && handled;
    co_await writeReply(request, exchange.reply, keepAlive);
    if (!keepAlive) break;
  }
  if (!hijacked_) closeGracefully();
}

asio::awaitable<bool> Connection::readHead(HeadParser& head) {
  const auto& opts = server_.options();
  idle_ = true;
  head.header_limit(static_cast<std::uint32_t>(opts.headerLimit));
  // The larger of the two limits here; the route's own is applied once it is known.
  head.body_limit(std::max(opts.bodyLimit, opts.streamedBodyLimit));
  // One deadline covers the wait for the request, its head and its body. With a timeout of 30 s, a
  // head complete after 20 s leaves 10 s for the body.
  requestDeadline_ = std::chrono::steady_clock::now() + opts.requestTimeout;
  stream_.expires_at(requestDeadline_);
  auto [ec, unused] = co_await http::async_read_header(stream_, buffer_, head, tuple);
  (void)unused;
  if (!ec) co_return true;
  if (ec == http::error::body_limit) {
    co_await writePlainError(http::status::payload_too_large, "413 Request Entity Too Large");
  } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    co_await writePlainError(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
  } else if (!isQuietEnd(ec) && !server_.stopping()) {
    co_await writePlainError(http::status::bad_request, "400 Bad Request");
  }
  co_return false;
}

// The result is empty when an error reply was written or the connection broke; run then closes
// without reading on.
asio::awaitable<std::optional<Connection::Admitted>> Connection::applyLimits(HeadParser& head) {
  const auto& opts = server_.options();
  const auto& header = head.get();
  Admitted admitted;
  if (!splitTarget(header.target(), admitted.path, admitted.rawQuery)) {
    co_await writePlainError(http::status::bad_request, "400 Bad Request");
    co_return std::nullopt;
  }
  if (header.version() >= 11 && header.find(http::field::host) == header.end()) {
    co_await writePlainError(http::status::bad_request, "400 Bad Request: missing required Host header");
    co_return std::nullopt;
  }
  admitted.hasBody = !head.is_done();
  if (auto expect = header.find(http::field::expect); expect != header.end()) {
    if (!equalFoldAscii(expect->value(), "100-continue")) {
      co_await writePlainError(http::status::expectation_failed, "417 Expectation Failed");
      co_return std::nullopt;
    }
    if (admitted.hasBody && header.version() >= 11) {
      static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(opts.writeTimeout);
      auto [wec, n] = co_await asio::async_write(stream_, asio::buffer(cont.data(), cont.size()), tuple);
      (void)n;
      if (wec) co_return std::nullopt;
      // Puts the request's deadline back after the write time-out, so sending "100 Continue" gives
      // the body no extra time.
      stream_.expires_at(requestDeadline_);
    }
  }
  admitted.streams = admitted.hasBody && server_.streamsBody_ && server_.streamsBody_(admitted.path);
  admitted.bodyLimit = opts.bodyLimit;
  if (server_.bodyLimitFor_) {
    // A route's limit of 0 means it has none of its own and the default stays.
    if (std::size_t own = server_.bodyLimitFor_(admitted.path); own > 0) admitted.bodyLimit = own;
  }
  if (!admitted.streams) {
    // Refuses by the declared length before reading the body: with a limit of 1000, 1001 fails and
    // 1000 passes. A chunked body declares none and is measured by the parser in readBody.
    if (auto length = head.content_length(); length && *length > admitted.bodyLimit) {
      co_await writePlainError(http::status::payload_too_large, "413 Request Entity Too Large");
      co_return std::nullopt;
    }
  }
  co_return admitted;
}

asio::awaitable<bool> Connection::readBody(HeadParser& head, const Admitted& admitted, HttpRequest& request) {
  const auto& opts = server_.options();
  if (admitted.streams) {
    // The handler pulls the body itself, under the streamed limit.
    bodyParser_.emplace(std::move(head));
    bodyParser_->body_limit(opts.streamedBodyLimit);
    request = HttpRequest(bodyParser_->get().base());
  } else {
    // Moving the head parser carries the parsed state over; the read below must go on with the
    // same buffer_, as it can already hold the first body bytes.
    http::request_parser<http::string_body> full(std::move(head));
    full.body_limit(admitted.bodyLimit);
    if (admitted.hasBody) {
      auto [ec, n] = co_await http::async_read(stream_, buffer_, full, tuple);
      (void)n;
      if (ec == http::error::body_limit) {
        co_await writePlainError(http::status::payload_too_large, "413 Request Entity Too Large");
        co_return false;
      }
      if (ec) {
        if (!isQuietEnd(ec)) co_await writePlainError(http::status::bad_request, "400 Bad Request");
        co_return false;
      }
    }
    request = full.release();
  }
  // No time-out runs while the handler works; readBodyChunk restores the deadline for each read.
  stream_.expires_never();
  co_return true;
}

asio::awaitable<bool> Connection::handle(Exchange& exchange) {
  bool failed = false;
  try {
    co_await server_.handler_(exchange);
  } catch (const std::exception& e) {
    logPrintf("HTTP handler failed: %s", e.what());
    failed = true;
  }
  if (failed && !exchange.hijacked) {
    // Drops whatever the handler had put in the reply. A hijacked connection has no reply to send,
    // so it is left as it is.
    exchange.reply = Reply();
    exchange.reply.status = http::status::internal_server_error;
    exchange.reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    exchange.reply.setBody("500 Internal Server Error");
  }
  co_return !failed;
}

asio::awaitable<void> Connection::writePlainError(http::status status, std::string_view text) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::string(text);
  res.prepare_payload();
  stream_.expires_after(server_.options().writeTimeout);
  co_await http::async_write(stream_, res, tuple);
}

asio::awaitable<void> Connection::writeReply(const HttpRequest& request, Reply& reply, bool keepAlive) {
  http::response<http::empty_body> res;
  static_cast<http::fields&>(res) = std::move(reply.headers);
  res.result(reply.status);
  res.version(request.version());
  // Set after the move above, which would otherwise overwrite the Connection field.
  res.keep_alive(keepAlive);
  std::string_view body = reply.body();
  bool head = request.method() == http::verb::head;
  if (bodyFree(reply.status)) {
    res.erase(http::field::content_length);
    body = {};
  } else if (head || reply.announcedLength) {
    // The length is announced though no body follows: HEAD for a 5-byte reply sends Content-Length
    // 5 and no body bytes.
    res.content_length(reply.announcedLength ? *reply.announcedLength : body.size());
    body = {};
  } else {
    res.content_length(body.size());
  }
  // The head is laid out here, in a buffer the connection keeps, and goes out with the
  // body in one gathered write: the general serializer costs more than the whole rest of
  // a small reply.
  std::string& out = replyHead_;
  out.clear();
  unsigned version = res.version();
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  unsigned code = res.result_int();
  out += static_cast<char>('0' + code / 100 % 10);
  out += static_cast<char>('0' + code / 10 % 10);
  out += static_cast<char>('0' + code % 10);
  out += ' ';
  out += res.reason();
  out += "\r\n";
  for (const auto& field : res) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  // Both buffers only point into replyHead_ and the reply, which must stay unchanged until the
  // write completes.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(out), asio::buffer(body.data(), body.size())};
  stream_.expires_after(server_.options().writeTimeout);
  co_await asio::async_write(stream_, buffers, tuple);
}

// Lets a blocking handler read the body: the read runs on the connection's executor while the
// calling thread waits for the future. It must not be called from the only thread that can run
// that executor, as the wait would never end.
Result<std::size_t> Connection::pullBody(std::span<char> buffer) {
  auto promise = std::make_shared<std::promise<Result<std::size_t>>>();
  auto future = promise->get_future();
  asio::co_spawn(
      executor(),
      [self = shared_from_this(), buffer, promise]() -> asio::awaitable<void> {
        promise->set_value(co_await self->readBodyChunk(buffer));
      },
      asio::detached);
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("connection closed");
  }
}

asio::awaitable<Result<std::size_t>> Connection::readBodyChunk(std::span<char> buffer) {
  if (!bodyParser_ || bodyParser_->is_done() || buffer.empty()) co_return std::size_t{0};
  auto& body = bodyParser_->get().body();
  // The parser writes straight into the caller's memory and lowers size as it fills.
  body.data = buffer.data();
  body.size = buffer.size();
  body.more = true;
  stream_.expires_at(requestDeadline_);
  for (;;) {
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, *bodyParser_, tuple);
    (void)n;
    // With a 4096-byte buffer and 1096 left in size, 3000 bytes were produced.
    std::size_t produced = buffer.size() - body.size;
    // A full buffer is reported as an error code but is a success here.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      stream_.expires_never();
      co_return fail(Error("request body: " + ec.message()));
    }
    // Reading only chunk framing produces nothing; going round again avoids returning 0 before the
    // body has ended.
    if (produced > 0 || bodyParser_->is_done()) {
      stream_.expires_never();
      co_return produced;
    }
  }
}

}  // namespace brivex::http
