#pragma once
// The HTTP/1.1 engine under the local API: listeners, connections with their limits
// and time-outs (connection.hpp), a pool for handlers that block, and graceful shutdown.
// It knows no routes; one handler receives every well-formed request.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "http/connection.hpp"
#include "http/exchange.hpp"
#include "http/options.hpp"

namespace brivex::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

/// The engine: listens, accepts, reads requests and writes replies.
class HttpServer {
 public:
  using Handler = std::function<asio::awaitable<void>(Exchange&)>;
  /// Whether requests for this decoded path stream their body to the handler.
  using StreamsBody = std::function<bool(std::string_view path)>;
  /// The largest body read into memory for requests to this decoded path; 0 for
  /// `HttpServerOptions::bodyLimit`.
  using BodyLimitFor = std::function<std::size_t(std::string_view path)>;

  HttpServer(HttpServerOptions options, Handler handler, StreamsBody streamsBody, BodyLimitFor bodyLimitFor = {});
  /// Closes every connection (upgraded ones too) and joins all threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Binds the listeners: `address` (an IP literal) on `port`, or, when `address` is
  /// empty, 127.0.0.1 and, where the machine has it, ::1 on the same port.
  /// Error: "listen tcp <address>:<port>: <reason>".
  Result<void> Listen(const std::string& address, std::uint16_t port);

  /// Serves until `Shutdown`; returns the "http: Server closed" error then. Returns it
  /// at once when `Shutdown` came first.
  Result<void> Serve();

  /// Stops accepting, closes idle connections and waits up to `grace` for requests
  /// in progress. Upgraded connections are left alone. Makes `Serve` return.
  void Shutdown(std::chrono::milliseconds grace);

  /// The port the listeners are bound to, or 0 before `Listen`.
  std::uint16_t boundPort() const { return boundPort_.load(); }
  /// The addresses bound, as "ip:port" texts.
  std::vector<std::string> boundAddresses() const;

  const HttpServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(); }

  /// Runs `f` on the pool for blocking work and resumes the caller on its own executor.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> runBlocking(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(
          pool_.get_executor(),
          [f = std::move(f)]() mutable -> asio::awaitable<void> {
            f();
            co_return;
          },
          asio::use_awaitable);
    } else {
      co_return co_await asio::co_spawn(
          pool_.get_executor(), [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); },
          asio::use_awaitable);
    }
  }

 private:
  friend class Connection;
  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor);
  void registerConnection(Connection* c);
  void unregisterConnection(Connection* c);
  void beginRequest();
  void endRequest();
  std::vector<std::shared_ptr<Connection>> liveConnections();

  // Declared before the I/O context: connections still pending when the context is
  // destroyed unregister themselves here.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_set<Connection*> connections_;
  // Counted without the lock (every request passes here); `Shutdown` waits on it under the lock.
  std::atomic<std::size_t> activeRequests_{0};
  bool serving_ = false;
  bool shutDown_ = false;
  HttpServerOptions options_;
  Handler handler_;
  StreamsBody streamsBody_;
  BodyLimitFor bodyLimitFor_;
  std::atomic<std::uint16_t> boundPort_{0};
  std::atomic<bool> stopping_{false};

  // One event loop per I/O thread, each run by that thread alone: a connection stays on
  // the loop it was accepted into, so its steps never hand over between threads and
  // need no strand. The acceptors live on the first loop.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::size_t nextLoop_ = 0;
  asio::thread_pool pool_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

/// The error `Serve` returns after `Shutdown`: "http: Server closed", code `errc::server_closed`.
Error serverClosedError();

}  // namespace brivex::http
