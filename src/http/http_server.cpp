#include "http/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <future>

#include "http/router.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"

namespace brivex::http {

namespace {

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
  std::size_t q = target.find('?');
  auto decoded = percentDecode(target.substr(0, q));
  if (!decoded) return false;
  path = std::move(*decoded);
  rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  return true;
}

bool bodyFree(http::status s) {
  auto code = static_cast<unsigned>(s);
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

}  // namespace

Error serverClosedError() { return Error("http: Server closed", errc::server_closed); }

// ---- Connection ---------------------------------------------------------------

Connection::Connection(HttpServer& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), buffer_(server.options().headerLimit + 16 * 1024) {
  server_.registerConnection(this);
}

Connection::~Connection() { server_.unregisterConnection(this); }

void Connection::finishRequest() {
  if (requestCounted_) server_.endRequest();
  requestCounted_ = false;
}

tcp::socket Connection::takeSocket(std::function<void()> closer) {
  hijacked_ = true;
  // An upgraded connection is no request in progress: shutdown does not wait for it.
  finishRequest();
  closer_ = std::move(closer);
  stream_.expires_never();
  return stream_.release_socket();
}

void Connection::closeIfIdle() {
  if (idle_ && !hijacked_) stream_.close();
}

void Connection::closeNow() {
  if (hijacked_) {
    if (closer_) closer_();
  } else {
    stream_.close();
  }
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
  http::response<http::span_body<const char>> res;
  static_cast<http::fields&>(res) = std::move(reply.headers);
  res.result(reply.status);
  res.version(request.version());
  res.keep_alive(keepAlive);
  std::string_view body = reply.body();
  bool head = request.method() == http::verb::head;
  if (bodyFree(reply.status)) {
    res.erase(http::field::content_length);
  } else if (head || reply.announcedLength) {
    res.content_length(reply.announcedLength ? *reply.announcedLength : body.size());
  } else {
    res.body() = std::span<const char>(body.data(), body.size());
    res.prepare_payload();
  }
  stream_.expires_after(server_.options().writeTimeout);
  co_await http::async_write(stream_, res, tuple);
}

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  const auto& opts = server_.options();
  for (;;) {
    if (server_.stopping()) break;
    idle_ = true;
    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(opts.headerLimit));
    // The larger of the two limits here; the route's own is applied once it is known.
    head.body_limit(std::max(opts.bodyLimit, opts.streamedBodyLimit));
    requestDeadline_ = std::chrono::steady_clock::now() + opts.requestTimeout;
    stream_.expires_at(requestDeadline_);
    auto [ec, unused] = co_await http::async_read_header(stream_, buffer_, head, tuple);
    (void)unused;
    if (ec) {
      if (ec == http::error::body_limit) {
        co_await writePlainError(http::status::payload_too_large, "413 Request Entity Too Large");
      } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        co_await writePlainError(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      } else if (!isQuietEnd(ec) && !server_.stopping()) {
        co_await writePlainError(http::status::bad_request, "400 Bad Request");
      }
      break;
    }
    idle_ = false;
    server_.beginRequest();
    requestCounted_ = true;
    struct RequestScope {
      Connection& c;
      ~RequestScope() { c.finishRequest(); }
    } scope{*this};

    const auto& header = head.get();
    std::string path, rawQuery;
    if (!splitTarget(header.target(), path, rawQuery)) {
      co_await writePlainError(http::status::bad_request, "400 Bad Request");
      break;
    }
    if (header.version() >= 11 && header.find(http::field::host) == header.end()) {
      co_await writePlainError(http::status::bad_request, "400 Bad Request: missing required Host header");
      break;
    }
    bool hasBody = !head.is_done();
    if (auto expect = header.find(http::field::expect); expect != header.end()) {
      if (!equalFoldAscii(expect->value(), "100-continue")) {
        co_await writePlainError(http::status::expectation_failed, "417 Expectation Failed");
        break;
      }
      if (hasBody && header.version() >= 11) {
        static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(opts.writeTimeout);
        auto [wec, n] = co_await asio::async_write(stream_, asio::buffer(cont.data(), cont.size()), tuple);
        (void)n;
        if (wec) break;
        stream_.expires_at(requestDeadline_);
      }
    }

    bool streams = hasBody && server_.streamsBody_ && server_.streamsBody_(path);
    HttpRequest request;
    if (streams) {
      bodyParser_.emplace(std::move(head));
      bodyParser_->body_limit(opts.streamedBodyLimit);
      request = HttpRequest(bodyParser_->get().base());
    } else {
      if (auto length = head.content_length(); length && *length > opts.bodyLimit) {
        co_await writePlainError(http::status::payload_too_large, "413 Request Entity Too Large");
        break;
      }
      http::request_parser<http::string_body> full(std::move(head));
      full.body_limit(opts.bodyLimit);
      if (hasBody) {
        auto [bec, n] = co_await http::async_read(stream_, buffer_, full, tuple);
        (void)n;
        if (bec == http::error::body_limit) {
          co_await writePlainError(http::status::payload_too_large, "413 Request Entity Too Large");
          break;
        }
        if (bec) {
          if (!isQuietEnd(bec)) co_await writePlainError(http::status::bad_request, "400 Bad Request");
          break;
        }
      }
      request = full.release();
    }
    stream_.expires_never();

    Exchange exchange{request, std::move(path), std::move(rawQuery), {}, {}, self, false};
    if (streams) {
      exchange.readBody = [weak = std::weak_ptr<Connection>(self)](std::span<char> buffer) -> Result<std::size_t> {
        auto c = weak.lock();
        if (!c) return fail("connection closed");
        return c->pullBody(buffer);
      };
    }
    bool failed = false;
    try {
      co_await server_.handler_(exchange);
    } catch (const std::exception& e) {
      logPrintf("HTTP handler failed: %s", e.what());
      failed = true;
    }
    if (exchange.hijacked) co_return;
    if (failed) {
      exchange.reply = Reply();
      exchange.reply.status = http::status::internal_server_error;
      exchange.reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
      exchange.reply.setBody("500 Internal Server Error");
    }
    bool bodyLeft = streams && !bodyParser_->is_done();
    bodyParser_.reset();
    bool keepAlive = request.keep_alive() && !server_.stopping() && !bodyLeft && !failed;
    co_await writeReply(request, exchange.reply, keepAlive);
    if (!keepAlive) break;
  }
  if (!hijacked_) {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }
}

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
  body.data = buffer.data();
  body.size = buffer.size();
  body.more = true;
  stream_.expires_at(requestDeadline_);
  for (;;) {
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, *bodyParser_, tuple);
    (void)n;
    std::size_t produced = buffer.size() - body.size;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      stream_.expires_never();
      co_return fail(Error("request body: " + ec.message()));
    }
    if (produced > 0 || bodyParser_->is_done()) {
      stream_.expires_never();
      co_return produced;
    }
  }
}

// ---- HttpServer -----------------------------------------------------------------

HttpServer::HttpServer(HttpServerOptions options, Handler handler, StreamsBody streamsBody)
    : options_(options),
      handler_(std::move(handler)),
      streamsBody_(std::move(streamsBody)),
      ioc_(static_cast<int>(std::max(1u, options.ioThreads))),
      pool_(std::max(1u, options.blockingThreads)) {}

HttpServer::~HttpServer() {
  stopping_ = true;
  for (auto& acceptor : acceptors_) {
    asio::post(acceptor->get_executor(), [a = acceptor.get()] {
      boost::system::error_code ignored;
      a->close(ignored);
    });
  }
  for (auto& c : liveConnections()) asio::post(c->executor(), [c] { c->closeNow(); });
  if (!threads_.empty()) {
    // Let the closed connections unwind, so handlers blocked on them return.
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connections_.empty(); });
  }
  pool_.join();
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) t.join();
  // Acceptors go before the context they belong to.
  acceptors_.clear();
}

void HttpServer::registerConnection(Connection* c) {
  std::lock_guard lock(mu_);
  connections_.insert(c);
}

void HttpServer::unregisterConnection(Connection* c) {
  {
    std::lock_guard lock(mu_);
    connections_.erase(c);
  }
  changed_.notify_all();
}

void HttpServer::beginRequest() {
  std::lock_guard lock(mu_);
  ++activeRequests_;
}

void HttpServer::endRequest() {
  {
    std::lock_guard lock(mu_);
    --activeRequests_;
  }
  changed_.notify_all();
}

std::vector<std::shared_ptr<Connection>> HttpServer::liveConnections() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu_);
  for (Connection* c : connections_) {
    if (auto sp = c->weak_from_this().lock()) out.push_back(std::move(sp));
  }
  return out;
}

std::vector<std::string> HttpServer::boundAddresses() const {
  std::vector<std::string> out;
  for (const auto& a : acceptors_) {
    boost::system::error_code ec;
    auto ep = a->local_endpoint(ec);
    if (ec) continue;
    if (ep.address().is_v6()) {
      out.push_back("[" + ep.address().to_string() + "]:" + std::to_string(ep.port()));
    } else {
      out.push_back(ep.address().to_string() + ":" + std::to_string(ep.port()));
    }
  }
  return out;
}

Result<void> HttpServer::Listen(const std::string& address, std::uint16_t port) {
  auto open = [&](const asio::ip::address& ip, std::uint16_t p) -> Result<std::uint16_t> {
    tcp::endpoint endpoint(ip, p);
    auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
    boost::system::error_code ec;
    std::string where = (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(p);
    if (acceptor->open(endpoint.protocol(), ec); ec)
      return fail(Error("listen tcp " + where + ": socket: " + ec.message(), ec));
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (ip.is_v6()) acceptor->set_option(asio::ip::v6_only(ip.to_v6().is_loopback()), ec);
    if (acceptor->bind(endpoint, ec); ec) return fail(Error("listen tcp " + where + ": bind: " + ec.message(), ec));
    if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return fail(Error("listen tcp " + where + ": listen: " + ec.message(), ec));
    }
    std::uint16_t bound = acceptor->local_endpoint(ec).port();
    acceptors_.push_back(std::move(acceptor));
    return bound;
  };
  if (address.empty()) {
    auto bound = open(asio::ip::address_v4::loopback(), port);
    if (!bound) return fail(bound.error());
    boundPort_ = *bound;
    // IPv6 loopback where the machine has it; a missing ::1 is not an error.
    auto v6 = open(asio::ip::address_v6::loopback(), *bound);
    (void)v6;
    return {};
  }
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return fail(Error("listen tcp " + address + ":" + std::to_string(port) + ": invalid address", ec));
  auto bound = open(ip, port);
  if (!bound) return fail(bound.error());
  boundPort_ = *bound;
  return {};
}

Result<void> HttpServer::Serve() {
  {
    std::lock_guard lock(mu_);
    if (shutDown_ || serving_) return fail(serverClosedError());
    serving_ = true;
  }
  work_.emplace(ioc_.get_executor());
  for (auto& acceptor : acceptors_) {
    asio::co_spawn(asio::make_strand(ioc_), acceptLoop(*acceptor), asio::detached);
  }
  for (unsigned i = 0; i < std::max(1u, options_.ioThreads); ++i) threads_.emplace_back([this] { ioc_.run(); });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return shutDown_; });
  return fail(serverClosedError());
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  bool wasServing;
  {
    std::lock_guard lock(mu_);
    if (shutDown_) return;
    wasServing = serving_;
    stopping_ = true;
  }
  if (wasServing) {
    for (auto& acceptor : acceptors_) {
      asio::post(acceptor->get_executor(), [a = acceptor.get()] {
        boost::system::error_code ignored;
        a->close(ignored);
      });
    }
    for (auto& c : liveConnections()) asio::post(c->executor(), [c] { c->closeIfIdle(); });
    std::unique_lock lock(mu_);
    changed_.wait_until(lock, deadline, [&] { return activeRequests_ == 0; });
  }
  {
    std::lock_guard lock(mu_);
    shutDown_ = true;
  }
  changed_.notify_all();
}

asio::awaitable<void> HttpServer::acceptLoop(tcp::acceptor& acceptor) {
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc_), tuple);
    if (stopping_ || !acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or similar: wait a little instead of spinning.
      logPrintf("HTTP accept error: %s; retrying in %s", ec.message().c_str(),
                formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(backoff).count()).c_str());
      pause.expires_after(backoff);
      co_await pause.async_wait(tuple);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    std::size_t count;
    {
      std::lock_guard lock(mu_);
      count = connections_.size();
    }
    if (count >= options_.maxConnections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Connection>(*this, std::move(socket));
    asio::co_spawn(
        conn->executor(),
        [conn]() -> asio::awaitable<void> {
          try {
            co_await conn->run();
          } catch (const std::exception& e) {
            logPrintf("HTTP connection failed: %s", e.what());
          }
        },
        asio::detached);
  }
}

}  // namespace brivex::http
