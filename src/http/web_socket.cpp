/*
 * Upgrades HTTP requests to WebSocket connections and sends broadcast texts to all of them.
 * handleWebSocket checks the handshake, takes the socket and runs serve, which registers the
 * client with the hub and starts two coroutines: readPump, which notices pongs and the end of the
 * connection, and writePump, which empties the client's queue and sends pings. Other threads touch
 * only the queue, under mu_, and wake the writer through a posted timer cancel. Closing the socket
 * is what makes pending operations fail and so ends both pumps.
 */
#include "http/web_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "http/http_server.hpp"
#include "http/url.hpp"

namespace brivex::http {

namespace websocket = boost::beast::websocket;

namespace {

// Awaited operations return their error code instead of throwing it, so the pumps reach their
// cleanup in plain order.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Whether any value of header `name` holds `token` in its comma-separated list.
bool headerHasToken(const HttpRequest& req, std::string_view name, std::string_view token) {
  // A header may occur several times, and each value may be a list such as "keep-alive, Upgrade",
  // so both are walked.
  auto range = req.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    for (const auto& piece : split(it->value(), ',')) {
      if (equalFoldAscii(trimSpace(piece), token)) return true;
    }
  }
  return false;
}

// A Sec-WebSocket-Key must be the base64 form of 16 bytes.
bool validKey(std::string_view key) {
  key = trimSpace(key);
  // 16 bytes are 128 bits, which take 22 characters of 6 bits, and two "=" fill up to 24. The
  // length test comes first and keeps both substr calls in range.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Builds the log text of a close: code 1009 with reason "big" gives "websocket: close 1009
// (message too big): big". A code without a name below appears as its number alone.
std::string closeErrorText(std::uint16_t code, std::string_view reason) {
  std::string out = "websocket: close " + std::to_string(code);
  switch (code) {
    case 1000:
      out += " (normal)";
      break;
    case 1001:
      out += " (going away)";
      break;
    case 1002:
      out += " (protocol error)";
      break;
    case 1003:
      out += " (unsupported data)";
      break;
    case 1005:
      out += " (no status)";
      break;
    case 1006:
      out += " (abnormal closure)";
      break;
    case 1007:
      out += " (invalid payload data)";
      break;
    case 1008:
      out += " (policy violation)";
      break;
    case 1009:
      out += " (message too big)";
      break;
    case 1010:
      out += " (mandatory extension missing)";
      break;
    case 1011:
      out += " (internal server error)";
      break;
    case 1015:
      out += " (TLS handshake error)";
      break;
    default:
      break;
  }
  if (!reason.empty()) {
    out += ": ";
    out += reason;
  }
  return out;
}

// ---- WSClient --------------------------------------------------------------------

WSClient::WSClient(WSHub& hub, tcp::socket socket)
    : hub_(hub),
      conn_(std::move(socket)),
      wake_(conn_.get_executor()),
      readDeadline_(conn_.get_executor()),
      writeDeadline_(conn_.get_executor()),
      executor_(conn_.get_executor()) {}

// Does not wait for room: a full queue is reported and the message is not kept. The size test and
// the push share one lock, so concurrent callers cannot exceed the capacity.
WSClient::Offer WSClient::offer(Message message) {
  {
    std::lock_guard lock(mu_);
    if (sendClosed_) return Offer::Closed;
    if (send_.size() >= hub_.queueCapacity()) return Offer::Full;
    send_.push_back(std::move(message));
  }
  wake();
  return Offer::Queued;
}

// Refuses further messages but keeps the queued ones. next reports closed only once the queue is
// empty, so writePump takes those first.
void WSClient::closeQueue() {
  {
    std::lock_guard lock(mu_);
    sendClosed_ = true;
  }
  wake();
}

void WSClient::wake() {
  // One pending wake-up is enough however many messages arrive meanwhile.
  if (wakePending_.exchange(true)) return;
  // A timer must not be used from several threads at once, so the cancel runs on the connection's
  // executor and not in the caller. The captured self keeps the client alive until then.
  asio::post(executor_, [self = shared_from_this()] {
    // Cleared before the cancel, so an offer arriving from here on posts a wake-up of its own.
    self->wakePending_ = false;
    self->wake_.cancel();
  });
}

WSClient::Next WSClient::next() {
  std::lock_guard lock(mu_);
  Next n;
  if (!send_.empty()) {
    n.message = std::move(send_.front());
    send_.pop_front();
  } else {
    n.closed = sendClosed_;
  }
  return n;
}

// Makes pending reads and writes fail, which is how the deadlines end the pumps. A repeated call
// returns at the is_open test.
void WSClient::closeSocket() {
  boost::system::error_code ignored;
  auto& socket = boost::beast::get_lowest_layer(conn_);
  if (!socket.is_open()) return;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void WSClient::armWriteDeadline() {
  writeDeadline_.expires_after(hub_.timings().writeWait);
  // The weak pointer keeps a waiting timer from prolonging the client's life. ec is set when the
  // timer was cancelled, that is, when the operation finished first.
  writeDeadline_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->closeSocket();
  });
}

asio::awaitable<void> WSClient::serve(const HttpRequest& request,
                                      const std::function<std::vector<std::string>()>& greeting) {
  auto self = shared_from_this();
  conn_.set_option(
      websocket::stream_base::decorator([](websocket::response_type& res) { res.erase(http::field::server); }));
  conn_.write_buffer_bytes(1024);
  // A longer message makes the read fail, which ends readPump.
  conn_.read_message_max(hub_.readLimit());
  auto [ec] = co_await conn_.async_accept(request, tuple);
  if (ec) {
    logPrintf("WebSocket upgrade error: %s", ec.message().c_str());
    closeSocket();
    co_return;
  }
  // Registered before greeting() runs, so a broadcast made while the greeting is being collected
  // also reaches this client.
  hub_.registerWSClient(self);
  // As a destructor this runs however serve ends, an exception from greeting() included.
  // Unregistering also closes the queue, which tells writePump to stop.
  struct Unregister {
    WSHub& hub;
    std::shared_ptr<WSClient> client;
    ~Unregister() { hub.unregisterWSClient(client); }
  } unregister{hub_, self};

  asio::co_spawn(
      executor_, [self]() { return self->writePump(); }, asio::detached);
  for (auto& message : greeting()) offer(std::make_shared<const std::string>(std::move(message)));
  co_await readPump();
}

asio::awaitable<void> WSClient::watchReadDeadline() {
  auto self = shared_from_this();
  for (;;) {
    // Moving the expiry cancels the wait, so waking up does not mean that time is over; the
    // comparison with the clock below decides.
    auto [ec] = co_await readDeadline_.async_wait(tuple);
    (void)ec;
    if (finished_) co_return;
    if (readDeadline_.expiry() <= std::chrono::steady_clock::now()) {
      // No pong for the whole wait: the browser is gone.
      closeSocket();
      co_return;
    }
  }
}

asio::awaitable<void> WSClient::readPump() {
  auto self = shared_from_this();
  const auto pongWait = hub_.timings().pongWait;
  // Has to precede the watcher: a fresh timer's expiry lies in the past, and the socket would be
  // closed at once.
  readDeadline_.expires_after(pongWait);
  asio::co_spawn(
      executor_, [self]() { return self->watchReadDeadline(); }, asio::detached);
  // Beast handles control frames inside a read, so pongs are noticed only while the loop below
  // keeps reading.
  conn_.control_callback([this, pongWait](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::pong) readDeadline_.expires_after(pongWait);
  });
  boost::beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await conn_.async_read(buffer, tuple);
    (void)n;
    if (ec) {
      if (ec == websocket::error::closed) {
        const auto& reason = conn_.reason();
        // A close frame without a code is reported as 1005. Code 1001, usual when the user leaves
        // the page, is not logged.
        std::uint16_t code =
            reason.code == websocket::close_code::none ? 1005 : static_cast<std::uint16_t>(reason.code);
        if (code != 1001 && code != 1006) {
          logPrintf("WebSocket error: %s", closeErrorText(code, std::string_view(reason.reason)).c_str());
        }
      }
      break;
    }
    // Incoming messages are discarded; without this the buffer would grow with each one.
    buffer.consume(buffer.size());
  }
  // The callback holds a bare this, so it is removed before the coroutine gives up its hold on the
  // client.
  conn_.control_callback();
  // Tells the watcher to return when the cancel wakes it; otherwise it would find the expiry still
  // ahead and wait again.
  finished_ = true;
  readDeadline_.cancel();
  closeSocket();
}

asio::awaitable<void> WSClient::writePump() {
  auto self = shared_from_this();
  const auto pingPeriod = hub_.timings().pingPeriod;
  auto nextPing = std::chrono::steady_clock::now() + pingPeriod;
  for (;;) {
    // The ping goes out when it is due even while messages keep coming: a client whose
    // queue never empties would otherwise get no ping, send no pong, and be closed by
    // its read deadline although it is alive.
    if (std::chrono::steady_clock::now() >= nextPing) {
      armWriteDeadline();
      auto [pingError] = co_await conn_.async_ping({}, tuple);
      writeDeadline_.cancel();
      if (pingError) break;
      nextPing = std::chrono::steady_clock::now() + pingPeriod;
      continue;
    }
    Next n = next();
    if (n.message) {
      // asio::buffer only points to the text; n holds the shared message until the write has
      // completed.
      armWriteDeadline();
      auto [ec, bytes] = co_await conn_.async_write(asio::buffer(*n.message), tuple);
      (void)bytes;
      writeDeadline_.cancel();
      if (ec) {
        logPrintf("WebSocket write error: %s", ec.message().c_str());
        break;
      }
      continue;
    }
    if (n.closed) {
      armWriteDeadline();
      auto [ec] = co_await conn_.async_close(websocket::close_reason{}, tuple);
      (void)ec;
      writeDeadline_.cancel();
      break;
    }
    // Sleeps until a message arrives, the queue is closed or the ping is due.
    wake_.expires_at(nextPing);
    // Ends by cancel or by expiry. The result does not matter, since the loop looks at the clock
    // and the queue again either way.
    auto [ec] = co_await wake_.async_wait(tuple);
    (void)ec;
  }
  closeSocket();
}

// ---- WSHub -------------------------------------------------------------------------

asio::awaitable<void> WSHub::handleWebSocket(Exchange& ex, const std::function<std::vector<std::string>()>& greeting) {
  const HttpRequest& req = ex.request;
  // Answers through ex.reply, so each refusal must come before takeSocket. The detailed reason
  // goes to the log, while the client sees the status phrase.
  auto refuse = [&](http::status status, const char* reason) {
    logPrintf("WebSocket upgrade error: %s", reason);
    ex.reply.status = status;
    ex.reply.headers.set("Sec-Websocket-Version", "13");
    ex.reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    ex.reply.headers.set("X-Content-Type-Options", "nosniff");
    ex.reply.setBody(std::string(http::obsolete_reason(status)) + "\n");
  };
  if (!headerHasToken(req, "Connection", "upgrade")) {
    refuse(
        http::status::bad_request,
        "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header");
    co_return;
  }
  if (!headerHasToken(req, "Upgrade", "websocket")) {
    refuse(
        http::status::bad_request,
        "websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header");
    co_return;
  }
  if (ex.method() != "GET") {
    refuse(http::status::method_not_allowed,
           "websocket: the client is not using the websocket protocol: request method is not GET");
    co_return;
  }
  if (!headerHasToken(req, "Sec-WebSocket-Version", "13")) {
    refuse(http::status::bad_request, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
    co_return;
  }
  // Browsers send Origin with the handshake; a request without it skips this test.
  if (auto origin = req.find(http::field::origin); origin != req.end()) {
    if (!sameOrigin(origin->value(), req[http::field::host])) {
      refuse(http::status::forbidden, "websocket: request origin not allowed");
      co_return;
    }
  }
  if (!validKey(req["Sec-WebSocket-Key"])) {
    refuse(http::status::bad_request,
           "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte "
           "in length");
    co_return;
  }

  // takeSocket needs the close callback before the client exists, because the client is built from
  // the socket. The holder is filled afterwards; until then lock gives null and the callback does
  // nothing. Being weak, it does not keep the client alive.
  auto holder = std::make_shared<std::weak_ptr<WSClient>>();
  tcp::socket socket = ex.connection->takeSocket([holder] {
    if (auto client = holder->lock()) client->closeSocket();
  });
  ex.hijacked = true;
  auto client = std::make_shared<WSClient>(*this, std::move(socket));
  *holder = client;
  co_await client->serve(req, greeting);
}

void WSHub::registerWSClient(const std::shared_ptr<WSClient>& client) {
  std::unique_lock lock(wsClientsMu_);
  wsClients_.insert(client);
  logPrintf("WebSocket client connected (total: %d)", static_cast<int>(wsClients_.size()));
}

void WSHub::unregisterWSClient(const std::shared_ptr<WSClient>& client) {
  std::unique_lock lock(wsClientsMu_);
  // closeQueue takes the client's mu_ while wsClientsMu_ is held, so code holding mu_ must not
  // take wsClientsMu_.
  if (wsClients_.erase(client) > 0) client->closeQueue();
  logPrintf("WebSocket client disconnected (total: %d)", static_cast<int>(wsClients_.size()));
}

void WSHub::broadcastToWSClients(std::string text) {
  // The text is stored once and shared by all queues; const keeps it the same for every reader.
  auto message = std::make_shared<const std::string>(std::move(text));
  std::vector<std::shared_ptr<WSClient>> recipients;
  {
    std::shared_lock lock(wsClientsMu_);
    // Copied so that the offers run without the hub's lock. The shared pointers keep a client
    // alive that unregisters meanwhile; its offer then returns Closed, which is passed over
    // silently.
    recipients.assign(wsClients_.begin(), wsClients_.end());
  }
  for (const auto& client : recipients) {
    if (client->offer(message) == WSClient::Offer::Full) logPrintf("WebSocket client buffer full, dropping message");
  }
}

std::size_t WSHub::clientCount() const {
  std::shared_lock lock(wsClientsMu_);
  return wsClients_.size();
}

}  // namespace brivex::http
