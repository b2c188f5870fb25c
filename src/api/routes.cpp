/*
 * Turns plain handlers into coroutines, so that the route table holds a single handler type
 * whether a route runs in place or off the I/O threads.
 */
#include "api/routes.hpp"

namespace brivex::api {

void Routes::quick(std::string pattern, std::function<void(Exchange&)> handler) {
  table_.Handle(std::move(pattern), [handler = std::move(handler)](Exchange& ex) -> boost::asio::awaitable<void> {
    handler(ex);
    co_return;
  });
}

void Routes::blocking(std::string pattern, std::function<void(Exchange&)> handler) {
  table_.Handle(std::move(pattern),
                [offload = offload_, handler = std::move(handler)](Exchange& ex) -> boost::asio::awaitable<void> {
                  // The coroutine waits here until the work is done, which keeps both references
                  // valid.
                  co_await offload([&handler, &ex] { handler(ex); });
                });
}

void Routes::async(std::string pattern, RouteHandler handler) { table_.Handle(std::move(pattern), std::move(handler)); }

}  // namespace brivex::api
