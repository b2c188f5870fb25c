#pragma once
// WebSocket sessions: upgraded connections, each with a bounded send queue and its own
// writer, and a broadcast of text messages that never waits for a slow client. What the
// messages say is up to the caller.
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

#include "http/exchange.hpp"
#include "http/options.hpp"

namespace brivex::http {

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

  /// Checks and upgrades a WebSocket request and serves the connection for its life.
  /// `greeting` gives the text messages a client is sent first, at connect time.
  boost::asio::awaitable<void> handleWebSocket(Exchange& exchange,
                                               const std::function<std::vector<std::string>()>& greeting);

  void registerWSClient(const std::shared_ptr<WSClient>& client);
  void unregisterWSClient(const std::shared_ptr<WSClient>& client);

  /// Offers one text message to every client without waiting; all share one copy.
  void broadcastToWSClients(std::string message);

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
