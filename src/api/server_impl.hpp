#pragma once
// The server's insides, shared by the files that implement its endpoints.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "api/live_channel.hpp"
#include "api/request_guard.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "api/stream_status.hpp"
#include "http/file_tree.hpp"
#include "http/http_server.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace brivex::api {

namespace asio = boost::asio;
using http::escapePath;
using http::Exchange;
using http::FileTree;
using http::HttpRequest;
using http::HttpServer;
using http::HttpServerOptions;
using http::percentDecode;
using http::Reply;
using http::Router;
using http::sameOrigin;
using http::StaticFiles;

struct Server::Impl {
  explicit Impl(ServerConfig cfg);
  ~Impl();

  Result<void> start();
  void shutdown();

  // The request guard, then routing.
  asio::awaitable<void> dispatch(Exchange& ex);
  void buildRouter();

  /// A route whose handler runs on the blocking pool.
  RouteHandler blocking(void (Impl::*handler)(Exchange&));
  /// A route whose handler is quick and runs on the connection's own thread.
  RouteHandler quick(void (Impl::*handler)(Exchange&));

  // Endpoints.
  void handlePrinterScan(Exchange& ex);
  void handlePrinterScanNetwork(Exchange& ex);
  void handlePrinterScanAll(Exchange& ex);
  void handlePrinterByID(Exchange& ex);
  void handlePrinterPreview(Exchange& ex);
  /// POST /api/printer/{id}/test-characters.
  void handleCharacterTest(Exchange& ex, const std::string& id);
  void handleConfigPrinters(Exchange& ex);
  void handleConfigPrinterByID(Exchange& ex);
  void handleConfigAPI(Exchange& ex);
  void handleConfigSettings(Exchange& ex);
  void handleSSEConnect(Exchange& ex);
  void handleSSEDisconnect(Exchange& ex);
  void handleSSEStatus(Exchange& ex);
  void handleOrderStatus(Exchange& ex);
  void handleOrderQueue(Exchange& ex);
  void handleOrders(Exchange& ex);
  void handleOrderByID(Exchange& ex);
  void handleJournal(Exchange& ex);
  void handleVersion(Exchange& ex);
  void handleUpdateCheck(Exchange& ex);
  void handleAPIProxy(Exchange& ex);

  // From the configuration.
  const std::int64_t port;
  const std::string apiBaseURL;
  const FileTree* const webFS;
  config::Service* const configService;
  sse::Client* const sseClient;
  printer::Service* const printerService;
  order::Processor* const orderProcessor;
  const std::string version;
  const std::string listenAddress;
  const std::string updateURL;
  const ServerOptions options;
  /// The body of every /api/version reply.
  const std::string versionJson;

  RequestGuard guard;
  /// Declared before the engine: its sessions unregister here when the engine goes.
  LiveChannel liveChannel;
  RouteTable router;
  std::optional<StaticFiles> staticFiles;

  mutable std::mutex mu;
  mutable std::condition_variable listeningChanged;
  bool started = false;
  bool shutdownRequested = false;
  /// 0 until bound; reset to 0 when serving ended or binding failed.
  std::uint16_t listeningPort = 0;
  bool listenSettled = false;
  /// Declared last: destroyed first, while everything its handlers use still exists.
  std::unique_ptr<HttpServer> httpServer;
};

/// The value of the first `key` parameter of a raw query string ("+" as space,
/// percent escapes decoded; pairs with malformed escapes skipped); empty when absent.
std::string queryValue(std::string_view rawQuery, std::string_view key);

/// The body of every /api/version reply for an agent of `version`.
std::string versionReplyBody(std::string_view version);

/// Answers 405 "Method not allowed" unless the method is one of `allowed`; true when answered.
bool refuseMethod(Exchange& ex, std::initializer_list<std::string_view> allowed);

}  // namespace brivex::api
