#pragma once
// One accepted HTTP/1.1 connection: reads a request head, applies the engine's limits,
// reads or streams the body, hands the exchange to the handler and writes the reply,
// until the peer goes, a time-out passes, an error, or shutdown.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "http/exchange.hpp"

namespace brivex::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

class HttpServer;

/// One accepted connection. All its work runs on the single thread of the I/O context
/// it was accepted into; its executor is that context's.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer& server, tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Serves requests until the peer goes, a time-out passes, an error, or shutdown.
  asio::awaitable<void> run();

  /// The executor all of the connection's work runs on.
  asio::any_io_executor executor() { return stream_.get_executor(); }

  /// Hands the socket to an upgrade handler; the connection then leaves the HTTP
  /// engine's control. `closer` is how the engine closes it when it is destroyed.
  /// Call on the connection's executor.
  tcp::socket takeSocket(std::function<void()> closer);

  /// Leftover bytes that arrived after the request head (for an upgraded protocol).
  beast::flat_buffer& buffer() { return buffer_; }

  /// Closes the connection when it is waiting for a request (graceful shutdown). On the executor.
  void closeIfIdle();
  /// Closes the connection whatever it is doing. On the executor.
  void closeNow();

  /// Reads the next bytes of the current streamed request body (blocking; not on the executor).
  Result<std::size_t> pullBody(std::span<char> buffer);

 private:
  using HeadParser = http::request_parser<http::empty_body>;

  /// A request that passed the limits, with where it goes.
  struct Admitted {
    std::string path;
    std::string rawQuery;
    bool hasBody = false;
    bool streams = false;
    /// The largest body read into memory for this path.
    std::size_t bodyLimit = 0;
  };

  // The steps of one request; each answers the error it finds itself and returns
  // nothing (or false) when the connection must end.
  asio::awaitable<bool> readHead(HeadParser& head);
  asio::awaitable<std::optional<Admitted>> applyLimits(HeadParser& head);
  asio::awaitable<bool> readBody(HeadParser& head, const Admitted& admitted, HttpRequest& request);
  /// Runs the handler; false when it failed (the reply is then a 500).
  asio::awaitable<bool> handle(Exchange& exchange);
  asio::awaitable<void> writeReply(const HttpRequest& request, Reply& reply, bool keepAlive);
  asio::awaitable<void> writePlainError(http::status status, std::string_view text);

  void finishRequest();
  void closeGracefully();
  asio::awaitable<Result<std::size_t>> readBodyChunk(std::span<char> buffer);

  HttpServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool idle_ = true;
  bool hijacked_ = false;
  bool requestCounted_ = false;
  std::function<void()> closer_;
  std::optional<http::request_parser<http::buffer_body>> bodyParser_;
  std::chrono::steady_clock::time_point requestDeadline_;
  std::string replyHead_;
};

}  // namespace brivex::http
