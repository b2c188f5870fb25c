#pragma once
// How an endpoint group puts its routes into the server's table: each says whether its
// handler is quick (runs on the connection's own I/O thread) or blocks on files,
// printers or the network (runs off the I/O threads).
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "http/exchange.hpp"
#include "http/router.hpp"

namespace brivex::api {

using http::Exchange;

/// What a route runs for one request.
using RouteHandler = std::function<boost::asio::awaitable<void>(Exchange&)>;
/// The server's route table.
using RouteTable = http::Router<RouteHandler>;

/// The route table as an endpoint group sees it.
class Routes {
 public:
  /// Runs a blocking piece of work off the I/O threads and resumes the caller after it.
  using Offload = std::function<boost::asio::awaitable<void>(std::function<void()>)>;

  /// Adds to `table`; blocking handlers go through `offload`.
  Routes(RouteTable& table, Offload offload) : table_(table), offload_(std::move(offload)) {}

  /// A handler that touches no file, printer or network.
  void quick(std::string pattern, std::function<void(Exchange&)> handler);
  /// A handler that may block.
  void blocking(std::string pattern, std::function<void(Exchange&)> handler);
  /// A handler that runs its own asynchronous steps (an upgrade).
  void async(std::string pattern, RouteHandler handler);

 private:
  RouteTable& table_;
  Offload offload_;
};

/// A set of endpoints that share the components they use and register their own routes.
class EndpointGroup {
 public:
  virtual ~EndpointGroup() = default;
  /// Puts the group's routes into `routes`.
  virtual void addRoutes(Routes& routes) = 0;
};

}  // namespace brivex::api
