#pragma once
// The live event channel: WebSocket clients, each with a bounded send queue and its
// own writer, and a broadcast that never waits for a slow client.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/server_options.hpp"
#include "http/exchange.hpp"

namespace brivex::http {

/// The text of one channel message: {"type":<type>,"data":<dataJson>}, no line feed.
std::string encodeWSMessage(std::string_view type, std::string_view dataJson);

/// "websocket: close 1000 (normal)" and the like, for a close frame a browser sent.
std::string closeErrorText(std::uint16_t code, std::string_view reason);

class WSHub;

/// One connected browser.
class WSClient : public std::enable_shared_from_this<WSClient> {
 public:
  using Message = std::shared_ptr<const std::string>;
  enum class Offer { Queued, Full, Closed };

  WSClient(WSHub& hub, boost::asio::ip::tcp::socket socket);

  /// Puts `message` on the send queue without waiting. Safe from any thread.
  Offer offer(Message message);
  /// Refuses further messages and tells the writer to finish once the queue is drained.
  void closeQueue();
  /// Closes the network connection. On the connection's strand.
  void closeSocket();

  /// Answers the upgrade, then runs the reader until the connection ends.
  boost::asio::awaitable<void> serve(const HttpRequest& request,
                                     const std::function<std::vector<std::string>()>& greeting);

 private:
  struct Next {
    Message message;
    bool closed = false;
  };
  Next next();
  void wake();
  boost::asio::awaitable<void> readPump();
  boost::asio::awaitable<void> writePump();
  boost::asio::awaitable<void> watchReadDeadline();
  void armWriteDeadline();

  WSHub& hub_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> conn_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer readDeadline_;
  boost::asio::steady_timer writeDeadline_;
  const boost::asio::any_io_executor executor_;
  /// The reader has ended (read only on the strand).
  bool finished_ = false;

  std::mutex mu_;
  std::deque<Message> send_;
  bool sendClosed_ = false;
  std::atomic<bool> wakePending_{false};
};

/// The set of connected browsers.
class WSHub {
 public:
  WSHub(WebSocketTimings timings, std::size_t queueCapacity, std::size_t readLimit)
      : timings_(timings), queueCapacity_(queueCapacity), readLimit_(readLimit) {}

  /// Checks and upgrades a request to `/ws` and serves the connection for its life.
  /// `greeting` gives the messages (each as `encodeWSMessage` makes them) that a client is
  /// sent first, at connect time.
  boost::asio::awaitable<void> handleWebSocket(Exchange& exchange,
                                               const std::function<std::vector<std::string>()>& greeting);

  void registerWSClient(const std::shared_ptr<WSClient>& client);
  void unregisterWSClient(const std::shared_ptr<WSClient>& client);

  /// Offers one message to every client without waiting; it is encoded once.
  void broadcastToWSClients(std::string_view type, std::string_view dataJson);

  std::size_t clientCount() const;

  const WebSocketTimings& timings() const { return timings_; }
  std::size_t queueCapacity() const { return queueCapacity_; }
  std::size_t readLimit() const { return readLimit_; }

 private:
  const WebSocketTimings timings_;
  const std::size_t queueCapacity_;
  const std::size_t readLimit_;
  mutable std::shared_mutex wsClientsMu_;
  std::set<std::shared_ptr<WSClient>> wsClients_;
};

}  // namespace brivex::http
