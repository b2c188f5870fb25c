#pragma once
// Limits and time-outs of the HTTP engine and its WebSocket sessions. The defaults are
// the production values; tests shorten the time-outs instead of waiting them out.
#include <chrono>
#include <cstddef>

namespace brivex::http {

/// Limits and time-outs of the HTTP engine.
struct HttpServerOptions {
  /// A request (header and body) must have arrived this long after the server began
  /// waiting for it; otherwise the connection is closed. Also bounds idle keep-alive.
  std::chrono::milliseconds requestTimeout{30'000};
  /// Writing one reply may take this long before the connection is closed.
  std::chrono::milliseconds writeTimeout{30'000};
  /// Largest request header (request line and fields); larger ones get 431.
  std::size_t headerLimit = 64 * 1024;
  /// Largest request body read into memory; larger ones get 413.
  std::size_t bodyLimit = 1024 * 1024;
  /// Largest streamed request body (the pass-through).
  std::size_t streamedBodyLimit = 16 * 1024 * 1024;
  /// Connections (WebSocket ones included) beyond this are closed on accept.
  std::size_t maxConnections = 1000;
  /// Threads running the event loop.
  unsigned ioThreads = 2;
  /// Threads for handlers that block (file store, printers, outbound HTTP).
  unsigned blockingThreads = 16;
};

/// Timing of the live event channel.
struct WebSocketTimings {
  /// The connection is closed when no pong arrived for this long.
  std::chrono::milliseconds pongWait{60'000};
  /// A ping is sent this often.
  std::chrono::milliseconds pingPeriod{30'000};
  /// Each frame the server sends must be written within this time.
  std::chrono::milliseconds writeWait{10'000};
};

}  // namespace brivex::http
