/*
 * Assembles the local server from its components and runs it through one start and one stop.
 * Construction picks the endpoint groups; starting fills the route table, creates the engine,
 * binds, and then blocks while serving. Requests coming from the engine go through dispatch, which
 * asks the guard, looks up the path and awaits the handler it finds. A mutex and a condition
 * variable carry the start, stop and bound-port state between the serving thread, a stopping
 * thread and threads waiting for the port.
 */
#include "api/server.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "api/api_proxy.hpp"
#include "api/config_endpoints.hpp"
#include "api/json_reply.hpp"
#include "api/live_channel.hpp"
#include "api/orders_endpoints.hpp"
#include "api/preview_endpoint.hpp"
#include "api/printer_endpoints.hpp"
#include "api/request_guard.hpp"
#include "api/routes.hpp"
#include "api/stream_endpoints.hpp"
#include "api/version_endpoints.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"
#include "http/file_tree.hpp"
#include "http/http_server.hpp"
#include "http/static_files.hpp"

namespace brivex::api {

namespace asio = boost::asio;

/// The assembly: the request guard in front of one route table that the endpoint groups
/// and the live channel fill, the embedded UI behind it, and the engine that serves it.
struct Server::Impl {
  explicit Impl(ServerConfig cfg);
  ~Impl();

  Result<void> start();
  void shutdown();

  // The request guard, then routing.
  asio::awaitable<void> dispatch(Exchange& ex);
  void buildRouter();

  const std::int64_t port;
  const std::string listenAddress;
  const ServerOptions options;
  const http::FileTree* const webFS;

  RequestGuard guard;
  /// Declared before the engine: its sessions unregister here when the engine goes.
  LiveChannel liveChannel;
  /// The groups whose components were given.
  std::vector<std::unique_ptr<EndpointGroup>> endpoints;
  // Its handlers point into the groups above, so it is declared after them and destroyed before
  // them. It is filled before the engine is created and not changed afterwards, so lookups take no
  // lock.
  RouteTable router;
  std::optional<http::StaticFiles> staticFiles;

  // Guards the four state fields below and the handover of httpServer from the starting thread to
  // shutdown.
  mutable std::mutex mu;
  mutable std::condition_variable listeningChanged;
  bool started = false;
  bool shutdownRequested = false;
  /// 0 until bound; reset to 0 when serving ended or binding failed.
  std::uint16_t listeningPort = 0;
  // Tells a port of 0 that is final from one that is still undecided; once true it stays true.
  bool listenSettled = false;
  /// Declared last: destroyed first, while everything its handlers use still exists.
  std::unique_ptr<http::HttpServer> httpServer;
};

// ---- Server ----------------------------------------------------------------------

Server::Server(ServerConfig cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Server::~Server() = default;

std::unique_ptr<Server> Server::NewServer(ServerConfig cfg) {
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<Server>(new Server(std::move(cfg)));
}

std::int64_t Server::Port() const { return impl_->port; }
Result<void> Server::Start() { return impl_->start(); }
void Server::Shutdown() { impl_->shutdown(); }
std::size_t Server::WebSocketClients() const { return impl_->liveChannel.clientCount(); }

std::uint16_t Server::WaitListening(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The predicate covers spurious wake-ups and an outcome settled before the call. On a time-out
  // the port is still 0, the same answer as after a failed bind.
  impl_->listeningChanged.wait_for(lock, timeout, [&] { return impl_->listenSettled; });
  return impl_->listeningPort;
}

// ---- Impl ------------------------------------------------------------------------

Server::Impl::Impl(ServerConfig cfg)
    : port(cfg.Port),
      listenAddress(std::move(cfg.ListenAddress)),
      options(cfg.Options),
      webFS(cfg.WebFS),
      liveChannel(options, cfg.SSEClient, cfg.OrderProcessor, cfg.PrinterService) {
  // Each group is built only from components that were given; a group missing one is
  // left out, and its paths are not found.
  if (cfg.PrinterService && cfg.ConfigService) {
    endpoints.push_back(std::make_unique<PrinterEndpoints>(*cfg.PrinterService, *cfg.ConfigService));
  }
  // Takes the pointer itself, null included, so this group is present in every server.
  endpoints.push_back(std::make_unique<PreviewEndpoint>(cfg.ConfigService));
  if (cfg.ConfigService) endpoints.push_back(std::make_unique<ConfigEndpoints>(*cfg.ConfigService));
  if (cfg.ConfigService && cfg.OrderProcessor && cfg.SSEClient) {
    endpoints.push_back(std::make_unique<StreamEndpoints>(*cfg.ConfigService, *cfg.OrderProcessor, *cfg.SSEClient));
  }
  if (cfg.OrderProcessor) endpoints.push_back(std::make_unique<OrdersEndpoints>(*cfg.OrderProcessor));
  endpoints.push_back(
      std::make_unique<VersionEndpoints>(std::move(cfg.Version), std::move(cfg.UpdateURL), options.updateCheckTimeout));
  endpoints.push_back(
      std::make_unique<ApiProxy>(std::move(cfg.APIBaseURL), options.proxyTimeout, options.proxyMaxReply));
}

Server::Impl::~Impl() {
  // Forwarding ends before the engine goes, and the engine goes before the channel, routes and
  // groups its handlers use.
  liveChannel.stopForwarding();
  httpServer.reset();
}

void Server::Impl::buildRouter() {
  // Blocking handlers run on the engine's pool; the engine exists by the time one runs.
  Routes routes(router, [this](std::function<void()> work) { return httpServer->runBlocking(std::move(work)); });
  // Each blocking route keeps its own copy of the offload function, so the local Routes object may
  // go out of scope after this.
  for (auto& group : endpoints) group->addRoutes(routes);
  liveChannel.addRoutes(routes);

  // A null tree becomes the same error as a missing directory, so one branch below handles both.
  Result<http::FileTree> dist =
      webFS ? webFS->Sub("dist")
            : Result<http::FileTree>(fail(
                  Error("open dist: file does not exist", std::make_error_code(std::errc::no_such_file_or_directory))));
  // Not fatal: only the "/" route is left out, and the routes added above are still served.
  if (!dist) {
    logPrintf("Warning: Could not load embedded static files: %s", dist.error().message().c_str());
    return;
  }
  staticFiles.emplace(std::move(*dist));
  router.Handle("/", [this](Exchange& ex) -> asio::awaitable<void> {
    staticFiles->spaHandler(ex);
    co_return;
  });
}
Result<void> Server::Impl::start() {
  http::HttpServer* http = nullptr;
  {
    std::lock_guard lock(mu);
    // The flag is never cleared, so a server object can be started once, even if that start
    // failed.
    if (started) return fail("http: server already started");
    started = true;
  }
  // The returns below leave forwarding on; the destructor ends it.
  liveChannel.startForwarding();
  buildRouter();
  {
    // Another thread may be reading the pointer in shutdown, so it is set under the lock.
    std::lock_guard lock(mu);
    httpServer = std::make_unique<http::HttpServer>(
        options.http, [this](Exchange& ex) { return dispatch(ex); }, &ApiProxy::streamsBody,
        &ConfigEndpoints::bodyLimitFor);
    // The plain pointer stays good without the lock, since the engine is released only when Impl
    // is destroyed.
    http = httpServer.get();
  }
  auto settle = [&](std::uint16_t boundPort) {
    {
      std::lock_guard lock(mu);
      listeningPort = boundPort;
      listenSettled = true;
    }
    listeningChanged.notify_all();
  };
  {
    std::lock_guard lock(mu);
    // A shutdown that came before the engine existed found nothing to stop and left only this
    // flag, so it must be checked before binding.
    if (shutdownRequested) {
      // Set directly rather than through settle, which would lock the mutex already held here.
      listenSettled = true;
      listeningChanged.notify_all();
      return fail(http::serverClosedError());
    }
  }
  // Checked before the cast to 16 bits, which would wrap: 70000 would silently become port 4464.
  if (port < 0 || port > 65535) {
    settle(0);
    return fail(strprintf("listen tcp :%lld: invalid port", static_cast<long long>(port)));
  }
  if (auto r = http->Listen(listenAddress, static_cast<std::uint16_t>(port)); !r) {
    settle(0);
    return fail(r.error());
  }
  // The bound port: the configured one, or the one the system picked for port 0.
  logPrintf("HTTP server listening on http://localhost:%d", static_cast<int>(http->boundPort()));
  if (!listenAddress.empty()) logPrintf("HTTP server listening on %s", listenAddress.c_str());
  settle(http->boundPort());
  auto result = http->Serve();
  // Waiters now get 0 at once, because the outcome stays settled.
  settle(0);
  return result;
}

void Server::Impl::shutdown() {
  http::HttpServer* http = nullptr;
  {
    std::lock_guard lock(mu);
    shutdownRequested = true;
    http = httpServer.get();
  }
  // Called without the lock: this can wait for the whole grace period, and start needs the mutex
  // to record that serving ended.
  if (http) http->Shutdown(options.shutdownGrace);
}

asio::awaitable<void> Server::Impl::dispatch(Exchange& ex) {
  // A refused request never reaches the route table.
  if (!guard.admit(ex)) co_return;
  http::Reply& reply = ex.reply;
  auto match = router.Find(ex.path);
  // The query is not part of the matched path and is added back: a redirect to "/a/" with the
  // query "x=1" gives "/a/?x=1".
  if (match.redirectPath) {
    std::string location = http::escapePath(*match.redirectPath);
    if (!ex.rawQuery.empty()) location += "?" + ex.rawQuery;
    reply.status = http::status::moved_permanently;
    reply.headers.set(http::field::location, location);
    if (ex.method() == "GET" || ex.method() == "HEAD") {
      reply.headers.set(http::field::content_type, "text/html; charset=utf-8");
    }
    // Only GET gets the link text; HEAD gets the content type without a body, other methods
    // neither. The location is escaped because it lands inside an HTML attribute.
    reply.setBody(ex.method() == "GET" ? "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n"
                                       : std::string());
    co_return;
  }
  if (!match.handler) {
    reply.status = http::status::not_found;
    reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    reply.headers.set("X-Content-Type-Options", "nosniff");
    reply.setBody("404 page not found\n");
    co_return;
  }
  co_await (*match.handler)(ex);
}

}  // namespace brivex::api
