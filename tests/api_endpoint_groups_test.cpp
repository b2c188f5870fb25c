// Endpoint groups driven in memory: each group is built from the agent's components
// (assembled, never started) and its routes are run on a private route table, without
// a listener or socket. What only shows here: which routes go off the I/O threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <string>

#include "agent/agent.hpp"
#include "api/api_proxy.hpp"
#include "api/config_endpoints.hpp"
#include "api/orders_endpoints.hpp"
#include "api/preview_endpoint.hpp"
#include "api/printer_endpoints.hpp"
#include "api/routes.hpp"
#include "api/stream_endpoints.hpp"
#include "api/version_endpoints.hpp"
#include "http/url.hpp"
#include "support/fake_spooler.hpp"
#include "support/pipeline_fixture.hpp"

namespace brivex::api {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// One request's outcome: the reply, and how many times the route handed work to the
/// blocking pool.
struct Driven {
  int status = 0;
  std::string body;
  int offloads = 0;
};

/// A group's routes on a table of their own; blocking work runs inline and is counted.
class InMemoryRoutes {
 public:
  explicit InMemoryRoutes(EndpointGroup& group)
      : routes_(table_, [this](std::function<void()> work) -> asio::awaitable<void> {
          ++offloads_;
          work();
          co_return;
        }) {
    group.addRoutes(routes_);
  }

  /// Runs the route for `target` (path and query) to its end.
  Driven drive(const std::string& method, const std::string& target, const std::string& body = {}) {
    http::HttpRequest request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, "127.0.0.1:9700");
    request.body() = body;
    request.prepare_payload();
    const auto q = target.find('?');
    const auto path = http::percentDecode(target.substr(0, q));
    if (!path) {
      ADD_FAILURE() << "bad path " << target;
      return {};
    }
    http::Exchange ex{.request = request,
                      .path = *path,
                      .rawQuery = q == std::string::npos ? std::string() : target.substr(q + 1),
                      .reply = {},
                      .readBody = {},
                      .connection = {}};
    auto match = table_.Find(ex.path);
    if (!match.handler) {
      ADD_FAILURE() << "no route for " << ex.path;
      return {};
    }
    offloads_ = 0;
    asio::io_context ioc;
    asio::co_spawn(ioc, (*match.handler)(ex), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    ioc.run();
    return {static_cast<int>(ex.reply.status), std::string(ex.reply.body()), offloads_};
  }

 private:
  RouteTable table_;
  int offloads_ = 0;
  Routes routes_;
};

/// The components as the agent assembles them, with a fake spooler; nothing is started.
struct Components {
  test::FakeSpooler spooler;
  test::ConfigStore store;
  std::unique_ptr<agent::Agent> agent = [this] {
    agent::AgentConfig cfg;
    cfg.server.APIBaseURL = "http://127.0.0.1:9";
    cfg.printerOptions.Spooler = spooler.acceptPrints().spooler();
    cfg.printerOptions.DetectSubnet = [] { return std::string("127.0.0"); };
    return std::make_unique<agent::Agent>(std::move(cfg), *store.service);
  }();
};

// A handler that reads files, talks to printers or goes out to the network must not run
// on an I/O thread: every other connection on that loop would wait for it.
TEST(EndpointGroups, RoutesThatTouchFilesPrintersOrTheNetworkRunOffTheIoThreads) {
  Components c;
  PrinterEndpoints printers(c.agent->printerService(), *c.store.service);
  PreviewEndpoint preview;
  ConfigEndpoints configs(*c.store.service);
  StreamEndpoints stream(*c.store.service, c.agent->orderProcessor(), c.agent->sseClient());
  OrdersEndpoints orders(c.agent->orderProcessor());
  VersionEndpoints version("2.2.7", "http://127.0.0.1:9/version.json", 2s);
  ApiProxy proxy("http://127.0.0.1:9", 2s, 1024 * 1024);

  const std::string notAllowed = "{\"error\":\"Method not allowed\"}\n";
  struct Case {
    EndpointGroup* group;
    std::string method;
    std::string target;
    int status;
    bool blocking;
  } cases[] = {
      // Wrong methods keep the scans from scanning; the route still decides where it runs.
      {&printers, "POST", "/api/printer/scan", 405, true},
      {&printers, "POST", "/api/printer/scan-network", 405, true},
      {&printers, "POST", "/api/printer/scan-all", 405, true},
      {&printers, "GET", "/api/printer/nope", 404, true},
      {&printers, "GET", "/api/printer/nope/validate", 200, true},
      {&preview, "GET", "/api/printer/preview", 405, false},
      {&configs, "GET", "/api/config/printers", 200, true},
      {&configs, "GET", "/api/config/printers/nope", 404, true},
      {&configs, "GET", "/api/config/api", 200, true},
      {&configs, "GET", "/api/config/settings", 200, true},
      {&stream, "GET", "/api/sse/connect", 405, true},
      {&stream, "GET", "/api/sse/disconnect", 405, true},
      {&stream, "GET", "/api/sse/status", 200, false},
      {&orders, "GET", "/api/order/status", 200, false},
      {&orders, "GET", "/api/order/queue", 200, false},
      {&orders, "GET", "/api/orders", 200, true},
      {&orders, "POST", "/api/orders/nope/reprint", 404, true},
      {&orders, "GET", "/api/journal", 200, false},
      {&version, "GET", "/api/version", 200, false},
      {&version, "POST", "/api/update/check", 405, true},
      // Port 9 on loopback refuses the relay at once.
      {&proxy, "GET", "/restaurants/login", 502, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.target);
    InMemoryRoutes routes(*k.group);
    auto r = routes.drive(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.status == 405) {
      EXPECT_EQ(r.body, notAllowed);
    }
    EXPECT_EQ(r.offloads, k.blocking ? 1 : 0);
  }
}

TEST(OrdersEndpoints, AReprintWithoutABodyOrWithOnlyBlanksMeansEveryPrint) {
  Components c;
  OrdersEndpoints orders(c.agent->orderProcessor());
  InMemoryRoutes routes(orders);
  const std::string unknown = "{\"error\":\"Order not found\"}\n";
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"", 404, unknown},
      {" \r\n\t", 404, unknown},
      {"{}", 404, unknown},
      {"{\"printerId\":\"P1\",\"purpose\":\"receipt\"}", 404, unknown},
      {"{\"printerId\":", 400, "{\"error\":\"Invalid request body\"}\n"},
      {" [1]", 400, "{\"error\":\"Invalid request body\"}\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    auto r = routes.drive("POST", "/api/orders/nobody/reprint", k.body);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.body, k.reply);
  }
}

}  // namespace
}  // namespace brivex::api
