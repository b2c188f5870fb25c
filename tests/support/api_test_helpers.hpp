#pragma once
// Real clients for the local API tests: an HTTP/1.1 client and a WebSocket client on
// loopback sockets (Boost.Beast), a raw socket for malformed input, and a harness that
// runs a server with real components on a port the system picks.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent.hpp"
#include "agent/web_ui.hpp"
#include "api/server.hpp"
#include "config/config_service.hpp"
#include "order/processor.hpp"
#include "printer/printer_service.hpp"
#include "sse/client.hpp"
#include "support/fake_spooler.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/wait_until.hpp"

namespace brivex::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

/// Gives a blocking socket a receive and send time-out, so a test never hangs on it.
inline void setSocketTimeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/// One answer as an HTTP client saw it.
struct HttpReply {
  int status = 0;
  http::fields headers;
  std::string body;
  /// Empty when the field is absent.
  std::string header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
  bool has(std::string_view name) const { return headers.find(name) != headers.end(); }
};

/// A keep-alive HTTP/1.1 connection to 127.0.0.1 (or ::1).
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, const std::string& address = "127.0.0.1") : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address(address), port));
    setSocketTimeout(socket_, 10s);
    host_ = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
  }

  /// Sends one request and reads the answer. `Host` defaults to the address and port.
  HttpReply request(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {},
                    bool sendBody = true) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, host_);
    for (const auto& [name, value] : headers) req.set(name, value);
    if (sendBody && (!body.empty() || method == "POST" || method == "PUT")) {
      req.body() = body;
      req.prepare_payload();
    }
    http::write(socket_, req);
    return read(method == "HEAD");
  }

  /// Reads one answer (for requests written by other means).
  HttpReply read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    auto res = parser.release();
    HttpReply out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers.insert(f.name_string(), f.value());
    out.body = std::move(res.body());
    return out;
  }

  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string host_;
};

/// One request on a fresh connection.
inline HttpReply httpDo(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = {}) {
  HttpConnection c(port);
  return c.request(method, target, headers, body);
}

/// Writes `bytes` as they are and returns everything the server sends back until it
/// closes the connection or `timeout` passes (then `closed` is false).
struct RawOutcome {
  std::string received;
  bool closed = false;
};
inline RawOutcome rawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout,
                              bool halfClose = false) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  setSocketTimeout(socket, timeout);
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
  if (halfClose) socket.shutdown(tcp::socket::shutdown_send, ec);
  RawOutcome out;
  char chunk[4096];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) {
      out.closed = true;
      break;
    }
    if (ec) break;  // time-out: still open
    out.received.append(chunk, n);
  }
  return out;
}

/// The status code of the first answer in raw bytes, or 0.
inline int statusOf(const std::string& raw) {
  if (raw.size() < 12 || raw.compare(0, 5, "HTTP/") != 0) return 0;
  return std::stoi(raw.substr(9, 3));
}

/// A WebSocket client. Reads run on the calling thread with a time limit.
class WsClient {
 public:
  /// Connects and upgrades; `origin` is sent when not empty.
  explicit WsClient(std::uint16_t port, const std::string& origin = {}) : ws_(ioc_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }

  /// The next text message, or none when nothing arrives within `timeout` or the
  /// connection ended (then `closedError()` tells how).
  std::optional<std::string> read(std::chrono::milliseconds timeout = 5s) {
    beast::flat_buffer buffer;
    std::optional<std::string> out;
    bool done = false;
    ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
      done = true;
      if (ec) {
        error_ = ec;
        return;
      }
      out = beast::buffers_to_string(buffer.data());
    });
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!done) {
      // Abandon the read: the stream cannot be used for reading again.
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run_for(1s);
      timedOut_ = true;
    }
    return out;
  }

  /// Reads until the connection ends or `timeout`; true when it ended.
  bool waitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      read(std::max(left, 1ms));
      if (error_) return true;
      if (timedOut_) return false;
    }
    return false;
  }

  void sendText(const std::string& text) { ws_.write(asio::buffer(text)); }
  void close(std::uint16_t code) {
    boost::system::error_code ec;
    ws_.close(websocket::close_reason(code), ec);
  }
  websocket::stream<tcp::socket>& stream() { return ws_; }
  std::optional<boost::system::error_code> closedError() const { return error_; }
  /// The close frame the server sent, when it sent one.
  websocket::close_reason serverReason() const { return ws_.reason(); }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::optional<boost::system::error_code> error_;
  bool timedOut_ = false;
};

/// A WebSocket client whose tiny receive window makes the server's writes to it stall
/// quickly, and which never reads.
struct StuckClient {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  explicit StuckClient(std::uint16_t port) {
    ws.next_layer().open(tcp::v4());
    int small = 4096;
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }
};

/// The agent as the entry point assembles it (one of each component), with a fake
/// spooler and short time-outs, serving on a port the system picked.
struct ServerHarness {
  struct Settings {
    std::string apiBaseURL = "http://127.0.0.1:9";
    std::string updateURL = "http://127.0.0.1:9/version.json";
    std::string version = "2.2.7";
    const brivex::http::FileTree* webFS = &agent::embeddedWebFS();
    api::ServerOptions options;
    std::string listenAddress;
    /// Adjusts the printer service's settings (after the harness set its own).
    std::function<void(printer::ServiceOptions&)> printerOptions;
    order::ProcessorOptions processorOptions;
  };

  ServerHarness() : ServerHarness(Settings{}) {}
  explicit ServerHarness(Settings s) {
    agent::AgentConfig cfg;
    cfg.server.Port = 0;
    cfg.server.ListenAddress = s.listenAddress;
    cfg.server.APIBaseURL = s.apiBaseURL;
    cfg.server.Version = s.version;
    cfg.server.UpdateURL = s.updateURL;
    cfg.server.WebFS = s.webFS;
    cfg.server.Options = s.options;
    cfg.processorOptions = s.processorOptions;
    cfg.printerOptions.Spooler = spooler.acceptPrints().spooler();
    cfg.printerOptions.DetectSubnet = [] { return std::string("127.0.0"); };
    cfg.printerOptions.ProbeTimeout = 200ms;
    cfg.printerOptions.ValidateTimeout = 500ms;
    cfg.printerOptions.ConnectTimeout = 1s;
    if (s.printerOptions) s.printerOptions(cfg.printerOptions);
    assembled = std::make_unique<agent::Agent>(std::move(cfg), *store.service);
    printers = &assembled->printerService();
    stream = &assembled->sseClient();
    processor = &assembled->orderProcessor();
    server = &assembled->server();
    // Served on a thread of the harness's own, to see what `Start` returns.
    thread = std::thread([this] { startResult = server->Start(); });
    port = server->WaitListening(10s);
    if (port == 0) ADD_FAILURE() << "server did not start";
  }
  ~ServerHarness() {
    assembled->stop();
    join();
  }
  /// Waits for `Start` to return (after a `Shutdown`).
  void join() {
    if (thread.joinable()) thread.join();
  }
  ServerHarness(const ServerHarness&) = delete;
  ServerHarness& operator=(const ServerHarness&) = delete;

  FakeSpooler spooler;
  test::ConfigStore store;
  std::unique_ptr<agent::Agent> assembled;
  printer::Service* printers = nullptr;
  sse::Client* stream = nullptr;
  order::Processor* processor = nullptr;
  api::Server* server = nullptr;
  std::thread thread;
  Result<void> startResult;
  std::uint16_t port = 0;
};

}  // namespace brivex::test
