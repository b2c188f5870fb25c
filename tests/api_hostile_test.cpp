// Hostile and unlucky clients against the running agent (server, stream client, order
// processor and printer service assembled with real parts on loopback): requests and
// WebSocket frames that trickle in, a live-channel client that never reads while orders
// are printed, a flood of connections beyond the cap, and a configuration directory that
// turns read-only while the agent runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/no_file_override.hpp"
#include "support/printer_listener.hpp"
#include "support/resource_limit.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The agent with a fake platform and one TCP receipt printer, its stream connected
// through the local API as the UI does it.
struct PrintingAgent {
  explicit PrintingAgent(ServerHarness::Settings s = {}) : harness(withPlatform(std::move(s))) {
    harness.store.addPrinter(printer.printerID(), {"receipt"});
    auto connect =
        httpDo(harness.port, "POST", "/api/sse/connect", {},
               "{\"apiKey\":\"" + platform.apiKey() + "\",\"businessId\":\"" + platform.businessId() + "\"}");
    EXPECT_EQ(connect.body, "{\"success\":true}\n");
    EXPECT_TRUE(platform.waitForStreams(1, 10s));
    // The platform answering the stream is not yet the agent knowing it is connected.
    EXPECT_TRUE(test::waitUntil([&] { return harness.stream->IsConnected(); }, 10s));
  }
  ServerHarness::Settings withPlatform(ServerHarness::Settings s) {
    s.apiBaseURL = platform.baseURL();
    // Orders may start every few milliseconds instead of every 500.
    s.processorOptions.newTicker = [] { return order::startPacer(2ms); };
    return s;
  }
  void sendOrder(const std::string& id, std::int64_t number) {
    platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson(id, number, "INPROGRESS"));
  }

  test::FakePlatform platform;
  test::PrinterListener printer;
  ServerHarness harness;
};

// ---- Slow clients ----------------------------------------------------------------------

struct TrickleOutcome {
  bool closed = false;
  std::chrono::milliseconds after{0};
  std::size_t bytesSent = 0;
};

// Connects, writes `prefix` at once, then one byte of `trickle` every `gap` until the
// server closes the connection or `limit` passes.
TrickleOutcome trickle(std::uint16_t port, const std::string& prefix, const std::string& slow,
                       std::chrono::milliseconds gap, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(prefix), ec);
  TrickleOutcome out;
  auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  char scratch[4096];
  while (std::chrono::steady_clock::now() - start < limit) {
    if (next < slow.size()) {
      socket.write_some(asio::buffer(&slow[next], 1), ec);
      if (!ec) ++next;
    }
    // The pause between bytes doubles as the wait for the server's close.
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) {
      ssize_t n = ::recv(socket.native_handle(), scratch, sizeof scratch, 0);
      if (n <= 0) {
        out.closed = true;
        break;
      }
    }
  }
  out.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  out.bytesSent = next;
  return out;
}

TEST(HostileClients, TricklingClientsAreCutOffByTheirDeadlineNotKeptAliveByEachByte) {
  ServerHarness::Settings s;
  s.options.http.requestTimeout = 400ms;
  s.options.webSocket.pongWait = 400ms;
  s.options.webSocket.pingPeriod = 100ms;
  ServerHarness h(s);
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // A masked text frame announcing 500 bytes: while it is unfinished the client cannot
  // answer a ping, however busy it looks.
  std::string frame = "\x81\xfe\x01\xf4" + std::string("\x01\x02\x03\x04", 4) + std::string(500, 'x');
  struct Case {
    const char* name;
    std::string prefix;
    std::string slow;
  } cases[] = {
      {"request headers", "", "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(400, 'a')},
      {"request body", "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n",
       "{" + std::string(499, ' ')},
      {"WebSocket upgrade", "", upgrade + "X-Slow: " + std::string(400, 'a')},
      {"WebSocket frame", upgrade + "\r\n", frame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At 20 bytes a second the whole trickle would take 20 s or more.
    auto out = trickle(h.port, c.prefix, c.slow, 50ms, 15s);
    EXPECT_TRUE(out.closed);
    EXPECT_LT(out.after, 6s);  // far below the trickle's own length
    EXPECT_LT(out.bytesSent, c.slow.size());
  }
  EXPECT_EQ(httpDo(h.port, "GET", "/api/version").status, 200);
  // The WebSocket connection cut off above is gone from the live channel, too.
  EXPECT_TRUE(waitUntil([&] { return h.server->WebSocketClients() == 0; }));
}

// ---- A live-channel client that never reads --------------------------------------------

TEST(HostileClients, ALiveClientThatNeverReadsLosesItsOwnMessagesWhileEveryOrderPrints) {
  test::CapturedLog log;
  ServerHarness::Settings s;
  s.options.webSocket.writeWait = 60s;  // the stalled client is not timed out while this runs
  PrintingAgent agent(s);
  StuckClient stuck(agent.harness.port);
  WsClient reader(agent.harness.port);
  ASSERT_TRUE(log.waitFor("WebSocket client connected (total: 2)", 5s));

  constexpr int kOrders = 100;
  // Order ids of 48 KiB make each live message large, so that what the never-reading
  // client is owed soon exceeds every kernel buffer and queues up in the agent.
  const std::string pad(48 * 1024, 'x');
  auto idOf = [&](int i) { return "order-" + std::to_string(i) + "-" + pad; };

  std::set<std::string> processed;
  std::thread readerThread([&] {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (processed.size() < kOrders && std::chrono::steady_clock::now() < deadline) {
      auto m = reader.read(10s);
      if (!m) return;
      if (m->find("\"type\":\"order:processed\"") == std::string::npos) continue;
      auto at = m->find("\"orderId\":\"order-");
      if (at != std::string::npos) processed.insert(m->substr(at + 11, m->find('-', at + 17) - at - 11));
    }
  });
  for (int i = 0; i < kOrders; ++i) agent.sendOrder(idOf(i), i + 1);
  readerThread.join();

  EXPECT_EQ(processed.size(), static_cast<std::size_t>(kOrders)) << "the reading client missed messages";
  ASSERT_TRUE(agent.printer.waitForJobs(kOrders, 30s));
  EXPECT_EQ(agent.printer.jobs().size(), static_cast<std::size_t>(kOrders));
  // The never-reading client's queue filled and further messages were dropped for it
  // alone; it is still connected.
  EXPECT_FALSE(log.matching("WebSocket client buffer full, dropping message").empty());
  EXPECT_EQ(agent.harness.server->WebSocketClients(), 2u);
}

// ---- More connections than the cap -----------------------------------------------------

TEST(HostileClients, AFloodBeyondTheConnectionCapIsRefusedAndPrintingGoesOn) {
  constexpr std::size_t kFlood = 2000;
  constexpr std::size_t kCap = 1000;  // the production value
  // The flood's sockets and the agent's side of the admitted ones live in this process.
  auto limit = test::ScopedLimit::atLeast(RLIMIT_NOFILE, kFlood + kCap + 1024);
  ASSERT_GE(limit.current(), kFlood + kCap + 1024) << "the hard limit of open files is too low for this test";

  test::CapturedLog log;
  ServerHarness::Settings s;
  s.options.http.maxConnections = kCap;
  s.options.http.requestTimeout = 60s;  // admitted connections stay while this runs
  PrintingAgent agent(s);

  asio::io_context ioc;
  std::vector<tcp::socket> flood;
  flood.reserve(kFlood);
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.emplace_back(ioc);
    boost::system::error_code ec;
    flood.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), agent.harness.port), ec);
    ASSERT_FALSE(ec) << "connection " << i << ": " << ec.message();
  }

  // Every connection beyond the cap is closed by the agent at once, without an answer.
  std::vector<bool> closed(kFlood, false);
  std::size_t closedCount = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (closedCount < kFlood - kCap && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < kFlood; ++i) {
      if (closed[i]) continue;
      fds.push_back(pollfd{flood[i].native_handle(), POLLIN, 0});
      index.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      char byte;
      ssize_t n = ::recv(fds[k].fd, &byte, 1, MSG_DONTWAIT);
      EXPECT_LE(n, 0) << "the agent answered a connection it should have refused";
      closed[index[k]] = true;
      ++closedCount;
    }
  }
  EXPECT_EQ(closedCount, kFlood - kCap);

  // A newcomer is refused the same way while the cap is reached.
  auto newcomer = rawExchange(agent.harness.port, "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5s);
  EXPECT_TRUE(newcomer.closed);
  EXPECT_EQ(newcomer.received, "");

  // Orders still arrive and print: the stream and the printers are the agent's own
  // connections, outside the cap.
  agent.sendOrder("during-flood", 1);
  ASSERT_TRUE(agent.printer.waitForJobs(1, 10s));
  EXPECT_THAT(agent.printer.jobs()[0], HasSubstr("Burger"));

  // Once the flood goes, the API answers again.
  for (auto& socket : flood) socket.close();
  EXPECT_TRUE(waitUntil(
      [&] {
        try {
          return httpDo(agent.harness.port, "GET", "/api/version").status == 200;
        } catch (const std::exception&) {
          return false;
        }
      },
      10s));
  EXPECT_TRUE(log.matching("HTTP accept error").empty());
}

// ---- A configuration directory that turns read-only ------------------------------------

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(HostileEnvironment, AConfigurationDirectoryTurningReadOnlyFailsWritesCleanlyAndPrintingGoesOn) {
  // Without root's privilege to ignore file permissions (for this thread and the agent's
  // threads started from here), a directory's missing write bit counts as it does for the
  // service's own account.
  test::NoFileOverride unprivileged;
  PrintingAgent agent;
  const std::string dir = agent.harness.store.dir.path();
  ASSERT_EQ(httpDo(agent.harness.port, "POST", "/api/config/settings", {}, "{\"autoStart\":true}").status, 200);
  const auto printersBefore = httpDo(agent.harness.port, "GET", "/api/config/printers").body;
  const auto filesBefore = filesIn(dir);

  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  struct Restore {
    std::string dir;
    ~Restore() { ::chmod(dir.c_str(), 0755); }
  } restore{dir};

  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string errorStart;
  } cases[] = {
      {"POST", "/api/config/printers", R"({"printerId":"P2","isActive":true,"purposes":["staff"]})",
       "failed to write printer config: "},
      {"DELETE", "/api/config/printers/" + agent.printer.printerID(), "", "failed to write printer config: "},
      {"POST", "/api/config/settings", R"({"autoStart":false})", "failed to write app settings: "},
      {"POST", "/api/config/api", R"({"apiKey":"other","businessId":"b2"})", "failed to write API config: "},
      {"POST", "/api/sse/connect", R"({"apiKey":"other","businessId":"b2"})", "failed to write API config: "},
      {"DELETE", "/api/config/api", "", "failed to remove API config: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = httpDo(agent.harness.port, c.method, c.target, {}, c.body);
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.body, StartsWith("{\"error\":\"" + c.errorStart));
    EXPECT_THAT(r.body, HasSubstr("ermission denied"));
  }

  // Nothing changed, nothing was left behind, and reading still works.
  EXPECT_EQ(filesIn(dir), filesBefore);
  EXPECT_EQ(httpDo(agent.harness.port, "GET", "/api/config/printers").body, printersBefore);
  EXPECT_EQ(httpDo(agent.harness.port, "GET", "/api/config/settings").body,
            "{\"autoStart\":true,\"minimizeToTray\":false}\n");
  EXPECT_EQ(httpDo(agent.harness.port, "GET", "/api/sse/status").body,
            "{\"connected\":true,\"status\":\"connected\"}\n");
  // The stream stays up and orders print from the configuration as it was.
  agent.sendOrder("read-only", 7);
  ASSERT_TRUE(agent.printer.waitForJobs(1, 10s));

  // Writable again: the next change is stored.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(httpDo(agent.harness.port, "POST", "/api/config/settings", {}, R"({"autoStart":false})").status, 200);
  EXPECT_EQ(httpDo(agent.harness.port, "GET", "/api/config/settings").body,
            "{\"autoStart\":false,\"minimizeToTray\":false}\n");
}

}  // namespace
}  // namespace brivex::test
