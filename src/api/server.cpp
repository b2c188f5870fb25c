#include "api/server.hpp"

#include "api/json_reply.hpp"
#include "api/server_impl.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"
#include "order/processor.hpp"

namespace brivex::api {

std::string queryValue(std::string_view rawQuery, std::string_view key) {
  for (const auto& pair : split(rawQuery, '&')) {
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    std::size_t eq = pair.find('=');
    std::string k = pair.substr(0, eq);
    std::string v = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    std::replace(k.begin(), k.end(), '+', ' ');
    std::replace(v.begin(), v.end(), '+', ' ');
    auto dk = percentDecode(k);
    auto dv = percentDecode(v);
    if (!dk || !dv) continue;
    if (*dk == key) return *dv;
  }
  return {};
}

bool refuseMethod(Exchange& ex, std::initializer_list<std::string_view> allowed) {
  for (auto m : allowed) {
    if (ex.method() == m) return false;
  }
  jsonError(ex.reply, "Method not allowed", http::status::method_not_allowed);
  return true;
}

// ---- Server ----------------------------------------------------------------------

Server::Server(ServerConfig cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}
Server::~Server() = default;

std::unique_ptr<Server> Server::NewServer(ServerConfig cfg) {
  return std::unique_ptr<Server>(new Server(std::move(cfg)));
}

std::int64_t Server::Port() const { return impl_->port; }
Result<void> Server::Start() { return impl_->start(); }
void Server::Shutdown() { impl_->shutdown(); }
std::size_t Server::WebSocketClients() const { return impl_->liveChannel.clientCount(); }

std::uint16_t Server::WaitListening(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->listeningChanged.wait_for(lock, timeout, [&] { return impl_->listenSettled; });
  return impl_->listeningPort;
}

// ---- Impl ------------------------------------------------------------------------

Server::Impl::Impl(ServerConfig cfg)
    : port(cfg.Port),
      apiBaseURL(std::move(cfg.APIBaseURL)),
      webFS(cfg.WebFS),
      configService(cfg.ConfigService),
      sseClient(cfg.SSEClient),
      printerService(cfg.PrinterService),
      orderProcessor(cfg.OrderProcessor),
      version(std::move(cfg.Version)),
      listenAddress(std::move(cfg.ListenAddress)),
      updateURL(std::move(cfg.UpdateURL)),
      options(cfg.Options),
      versionJson(versionReplyBody(version)),
      liveChannel(options, sseClient, orderProcessor) {}

Server::Impl::~Impl() {
  liveChannel.stopForwarding();
  httpServer.reset();
}

RouteHandler Server::Impl::blocking(void (Impl::*handler)(Exchange&)) {
  return [this, handler](Exchange& ex) -> asio::awaitable<void> {
    co_await httpServer->runBlocking([this, handler, &ex] { (this->*handler)(ex); });
  };
}

RouteHandler Server::Impl::quick(void (Impl::*handler)(Exchange&)) {
  return [this, handler](Exchange& ex) -> asio::awaitable<void> {
    (this->*handler)(ex);
    co_return;
  };
}

void Server::Impl::buildRouter() {
  router.Handle("/api/printer/scan", blocking(&Impl::handlePrinterScan));
  router.Handle("/api/printer/scan-network", blocking(&Impl::handlePrinterScanNetwork));
  router.Handle("/api/printer/scan-all", blocking(&Impl::handlePrinterScanAll));
  router.Handle("/api/printer/preview", quick(&Impl::handlePrinterPreview));
  router.Handle("/api/printer/", blocking(&Impl::handlePrinterByID));
  router.Handle("/api/config/printers", blocking(&Impl::handleConfigPrinters));
  router.Handle("/api/config/printers/", blocking(&Impl::handleConfigPrinterByID));
  router.Handle("/api/config/api", blocking(&Impl::handleConfigAPI));
  router.Handle("/api/config/settings", blocking(&Impl::handleConfigSettings));
  router.Handle("/api/sse/connect", blocking(&Impl::handleSSEConnect));
  router.Handle("/api/sse/disconnect", blocking(&Impl::handleSSEDisconnect));
  router.Handle("/api/sse/status", quick(&Impl::handleSSEStatus));
  router.Handle("/api/order/status", quick(&Impl::handleOrderStatus));
  router.Handle("/api/order/queue", quick(&Impl::handleOrderQueue));
  router.Handle("/api/orders", blocking(&Impl::handleOrders));
  router.Handle("/api/orders/", blocking(&Impl::handleOrderByID));
  router.Handle("/api/journal", quick(&Impl::handleJournal));
  router.Handle("/api/version", quick(&Impl::handleVersion));
  router.Handle("/api/update/check", blocking(&Impl::handleUpdateCheck));
  router.Handle("/restaurants/", blocking(&Impl::handleAPIProxy));
  Routes routes(router, [this](std::function<void()> work) { return httpServer->runBlocking(std::move(work)); });
  liveChannel.addRoutes(routes);

  Result<FileTree> dist =
      webFS ? webFS->Sub("dist")
            : Result<FileTree>(fail(
                  Error("open dist: file does not exist", std::make_error_code(std::errc::no_such_file_or_directory))));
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
  HttpServer* http = nullptr;
  {
    std::lock_guard lock(mu);
    if (started) return fail("http: server already started");
    started = true;
  }
  liveChannel.startForwarding();
  buildRouter();
  {
    std::lock_guard lock(mu);
    HttpServerOptions httpOptions = options.http;
    httpServer = std::make_unique<HttpServer>(
        httpOptions, [this](Exchange& ex) { return dispatch(ex); },
        [](std::string_view path) { return path.starts_with("/restaurants/"); });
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
    if (shutdownRequested) {
      listenSettled = true;
      listeningChanged.notify_all();
      return fail(http::serverClosedError());
    }
  }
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
  settle(0);
  return result;
}

void Server::Impl::shutdown() {
  HttpServer* http = nullptr;
  {
    std::lock_guard lock(mu);
    shutdownRequested = true;
    http = httpServer.get();
  }
  if (http) http->Shutdown(options.shutdownGrace);
}

asio::awaitable<void> Server::Impl::dispatch(Exchange& ex) {
  if (!guard.admit(ex)) co_return;
  Reply& reply = ex.reply;
  auto match = router.Find(ex.path);
  if (match.redirectPath) {
    std::string location = escapePath(*match.redirectPath);
    if (!ex.rawQuery.empty()) location += "?" + ex.rawQuery;
    reply.status = http::status::moved_permanently;
    reply.headers.set(http::field::location, location);
    if (ex.method() == "GET" || ex.method() == "HEAD") {
      reply.headers.set(http::field::content_type, "text/html; charset=utf-8");
    }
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
