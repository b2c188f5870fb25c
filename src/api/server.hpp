#pragma once
// The local HTTP server: JSON endpoints under /api/, the pass-through to the platform
// under /restaurants/, the live event channel at /ws and the embedded management UI
// at every other path.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/server_options.hpp"
#include "common/error.hpp"

namespace brivex::config {
class Service;
}
namespace brivex::sse {
class Client;
}
namespace brivex::printer {
class Service;
}
namespace brivex::order {
class Processor;
}

namespace brivex::http {
class FileTree;
}

namespace brivex::api {

/// The server's own settings: where it listens, what it says it is, where it relays and
/// asks for updates, and its limits. The agent's configuration carries one as it is.
struct ServerSettings {
  /// TCP port; 0 lets the system pick one (see `Server::WaitListening`).
  std::int64_t Port = 9700;
  /// Base URL of the platform API, used as given by the pass-through.
  std::string APIBaseURL;
  /// The embedded UI; its files lie under "dist/". Null: no UI is served.
  const http::FileTree* WebFS = nullptr;
  /// The agent's version text.
  std::string Version;
  /// Address to listen on, an IP literal; empty means loopback only (127.0.0.1 and,
  /// where the machine has it, ::1).
  std::string ListenAddress;
  /// Address of the update manifest.
  std::string UpdateURL;
  /// Limits and time-outs.
  ServerOptions Options;
};

/// What the server is built from: its settings and the components its endpoints call.
/// The components are shared, not owned: they must outlive the server. An endpoint group
/// whose components are not all set is left out (a server without any serves only the
/// UI, the pass-through, the preview, the version and the live channel).
struct ServerConfig : ServerSettings {
  config::Service* ConfigService = nullptr;
  sse::Client* SSEClient = nullptr;
  printer::Service* PrinterService = nullptr;
  order::Processor* OrderProcessor = nullptr;
};

/// The local HTTP server. `Start` blocks while serving; `Shutdown` from another thread
/// makes it return. Safe to destroy after `Start` returned (or was never called).
class Server {
 public:
  /// Copies the configuration; listens on nothing yet.
  static std::unique_ptr<Server> NewServer(ServerConfig cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The configured port.
  std::int64_t Port() const;

  /// Starts forwarding processor events to the live channel, binds the listeners and
  /// serves until `Shutdown`. Returns a bind error at once; after `Shutdown` the
  /// "http: Server closed" error (code `errc::server_closed`).
  Result<void> Start();

  /// Graceful stop: no new connections, idle ones closed, requests in progress given up
  /// to 5 seconds. Live-channel connections stay until the server is destroyed. A
  /// `Shutdown` before `Start` makes `Start` return at once.
  void Shutdown();

  /// Waits up to `timeout` for the listeners; the port they are bound to, or 0 when the
  /// server is not listening (not started yet, failed to bind, or shut down).
  std::uint16_t WaitListening(std::chrono::milliseconds timeout) const;

  /// The number of connected live-channel clients.
  std::size_t WebSocketClients() const;

 private:
  explicit Server(ServerConfig cfg);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivex::api
