#pragma once
// Limits and time-outs of the local server. The defaults are the production values;
// tests shorten the time-outs instead of waiting them out.
#include <chrono>
#include <cstddef>

#include "http/options.hpp"

namespace brivex::api {

/// Everything about the local server that is not a component it talks to.
struct ServerOptions {
  http::HttpServerOptions http;
  http::WebSocketTimings webSocket;
  /// Messages waiting per WebSocket client before further ones are dropped.
  std::size_t webSocketQueue = 100;
  /// Largest incoming WebSocket message.
  std::size_t webSocketReadLimit = 512;
  /// How long `Shutdown` waits for requests in progress.
  std::chrono::milliseconds shutdownGrace{5'000};
  /// Whole-exchange limit of the update check.
  std::chrono::milliseconds updateCheckTimeout{10'000};
  /// Whole-exchange limit of a relayed platform call.
  std::chrono::milliseconds proxyTimeout{30'000};
  /// Largest platform reply the pass-through holds in memory.
  std::size_t proxyMaxReply = 32 * 1024 * 1024;
};

}  // namespace brivex::api
