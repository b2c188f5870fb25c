// The whole agent end to end: components assembled as the entry point does, the console
// run, credentials posted to the local API, an order on the (fake) platform's stream,
// the receipt at a TCP printer and the live events at a WebSocket client. Then the real
// executable as a child process: serving, stopping on SIGINT/SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <future>
#include <regex>

#include "agent/agent.hpp"
#include "agent/web_ui.hpp"
#include "common/build_info.hpp"
#include "support/api_test_helpers.hpp"
#include "support/build_paths.hpp"
#include "support/captured_log.hpp"
#include "support/child_agent.hpp"
#include "support/child_process.hpp"
#include "support/console_agent.hpp"
#include "support/fake_platform.hpp"
#include "support/printer_listener.hpp"
#include "support/resource_limit.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;

// The agent in console mode on a thread of its own; `stop` plays the interrupt.
struct RunningAgent : test::ConsoleAgent {
  RunningAgent(const std::string& baseURL, config::Service& store,
               const std::function<void(printer::ServiceOptions&)>& adjustPrinters = {})
      : test::ConsoleAgent(baseURL, store, [&](agent::AgentConfig& cfg) {
          // The default is an empty function, and calling one would throw.
          if (adjustPrinters) adjustPrinters(cfg.printerOptions);
        }) {}
};

// Reads messages until one contains every part; none after `timeout`.
std::optional<std::string> readUntil(WsClient& ws, const std::vector<std::string>& parts,
                                     std::chrono::milliseconds timeout = 15s) {
  // One deadline covers the whole search, not each read. Messages that do not match are consumed,
  // so a test must wait for messages in the order they arrive.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast rounds down: with 0.4 ms left it gives 0, which is raised to 1 ms.
    auto m = ws.read(std::max(left, 1ms));
    if (!m) return std::nullopt;
    bool all = true;
    for (const auto& p : parts) all = all && m->find(p) != std::string::npos;
    if (all) return m;
  }
  return std::nullopt;
}

// Follows one order from the platform's stream to the paper, with a WebSocket client watching. The
// order of the waits matters, because `readUntil` discards what it passes over.
TEST(AgentEndToEnd, AnOrderOnTheStreamPrintsAndIsReportedLive) {
  test::CapturedLog log;
  test::FakePlatform platform;
  test::PrinterListener printer;
  test::ConfigStore store;
  store.addPrinter(printer.printerID(), {"receipt"});
  RunningAgent run(platform.baseURL(), *store.service);
  ASSERT_NE(run.port, 0);
  EXPECT_TRUE(log.waitFor("HTTP server starting on port 0", 5s));

  WsClient ws(run.port, "http://127.0.0.1:" + std::to_string(run.port));
  // Read before the connect is posted, so the state reported here is still the disconnected one.
  EXPECT_EQ(ws.read(),
            "{\"type\":\"sse:connection-status\",\"data\":{\"connected\":false,\"status\":\"disconnected\"}}");

  auto connect = httpDo(run.port, "POST", "/api/sse/connect", {{"Content-Type", "application/json"}},
                        "{\"apiKey\":\"" + platform.apiKey() + "\",\"businessId\":\"" + platform.businessId() + "\"}");
  ASSERT_EQ(connect.body, "{\"success\":true}\n");
  // The event below is sent once the stream is open, so there is a connection to carry it.
  ASSERT_TRUE(platform.waitForStreams(1, 10s));
  EXPECT_TRUE(readUntil(ws, {"\"type\":\"sse:status\"", "\"message\":\"connected\""}));

  platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson("order-77", 77, "INPROGRESS"));
  // Must come before the wait for "order:processed", which would otherwise swallow this message.
  auto receivedEvent = readUntil(ws, {"\"type\":\"order:received\""});
  ASSERT_TRUE(receivedEvent);
  EXPECT_EQ(*receivedEvent,
            "{\"type\":\"order:received\",\"data\":{\"type\":\"order:received\",\"orderId\":\"order-77\"}}");
  auto processed = readUntil(ws, {"\"type\":\"order:processed\""});
  ASSERT_TRUE(processed);
  EXPECT_EQ(*processed,
            "{\"type\":\"order:processed\",\"data\":{\"type\":\"order:processed\",\"orderId\":\"order-77\","
            "\"success\":true,\"message\":\"Printed to 1 printers\",\"printers\":[\"" +
                printer.printerID() + "\"]}}");
  ASSERT_TRUE(printer.waitForJobs(1, 10s));
  std::string receipt = printer.jobs()[0];
  // ESC @ is the ESC/POS command that initializes the printer; a receipt has to begin with it.
  EXPECT_EQ(receipt.substr(0, 2), "\x1b@");
  EXPECT_THAT(receipt, HasSubstr("Burger"));
  EXPECT_THAT(receipt, HasSubstr("77"));

  // Stopped before the log is copied, so that the lines of the shutdown are in the copy.
  run.stop();
  auto lines = log.lines();
  // Gives the index of the first line holding the text, or the number of lines when there is none.
  auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }) -
           lines.begin();
  };
  // Proves the line is there at all: if it were missing from 12 lines, its index would be 12 and
  // fail here.
  ASSERT_LT(at("Shutting down..."), static_cast<long>(lines.size()));
  EXPECT_LT(at("Shutting down..."), at("Order processor stopped"));
  EXPECT_TRUE(log.matching("HTTP server error").empty());
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));
}

TEST(AgentEndToEnd, NothingStoredMeansNoConnectionAtStart) {
  test::CapturedLog log;
  test::FakePlatform platform;
  test::ConfigStore store;
  RunningAgent run(platform.baseURL(), *store.service);
  ASSERT_NE(run.port, 0);
  // The stop waits for the start-up tasks, the automatic connection's included: whatever
  // it would have done is done by then.
  run.stop();
  EXPECT_TRUE(log.matching("Auto-connecting to SSE...").empty());
  EXPECT_EQ(platform.streamRequests(), 0u);
  // Shows that the run got as far as its shutdown, so the two absences above are not those of an
  // agent that did nothing.
  EXPECT_FALSE(log.matching("Shutting down...").empty());
}

// Both printers give the same answers and differ in the active flag alone, so the flag must
// explain why one is probed and the other is not.
TEST(AgentEndToEnd, TheActivePrintersAreWatchedFromTheStartWithoutCredentials) {
  test::CapturedLog log;
  test::FakePlatform platform;
  test::PrinterListener::Options answering;
  answering.statusAnswers = {{1, "\x12"}, {2, "\x12"}, {4, "\x72"}};  // paper out
  test::PrinterListener active(answering);
  test::PrinterListener inactive(answering);
  test::ConfigStore store;
  store.addPrinter(active.printerID(), {"receipt"});
  store.addPrinter(inactive.printerID(), {"receipt"}, 80, "", false);
  RunningAgent run(platform.baseURL(), *store.service, [](printer::ServiceOptions& o) {
    // Short intervals let several probes happen quickly: at about 20 ms apart, three take well
    // under a second of the 10 s allowed below.
    o.StatusSchedule.firstProbe = 20ms;
    o.StatusSchedule.idleInterval = 20ms;
  });
  ASSERT_NE(run.port, 0);
  EXPECT_TRUE(log.waitFor("Printer " + active.printerID() + " status: paper-out (paper end)", 10s));
  // Probed again and again, reported once.
  EXPECT_TRUE(active.waitForJobs(3, 10s));
  run.stop();
  // Counted after the stop and after at least three probes, so a report per probe would show up as
  // more than one line.
  EXPECT_EQ(log.matching("status: paper-out").size(), 1u);
  EXPECT_EQ(inactive.connectionCount(), 0u) << "an inactive printer is not watched";
  EXPECT_EQ(platform.streamRequests(), 0u);
}

TEST(AgentEndToEnd, StoredCredentialsConnectAtStartWithoutTheUi) {
  test::CapturedLog log;
  test::FakePlatform platform;
  test::ConfigStore store;
  // Saved before the agent is built, because the automatic connection is part of its start-up.
  ASSERT_TRUE(store.service->SaveApiConfig(platform.apiKey(), platform.businessId()));
  RunningAgent run(platform.baseURL(), *store.service);
  EXPECT_TRUE(log.waitFor("Auto-connecting to SSE...", 5s));
  EXPECT_TRUE(platform.waitForStreams(1, 10s));
  // Polled, because the platform sees the request before the agent has read the answer and changed
  // its status.
  EXPECT_TRUE(waitUntil([&] {
    return httpDo(run.port, "GET", "/api/sse/status").body == "{\"connected\":true,\"status\":\"connected\"}\n";
  }));
  run.stop();
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));

  // Once the agent is shutting down, a connect (as a request still in the server's grace
  // period would make) starts nothing: its orders would die with the process.
  std::size_t requests = platform.streamRequests();
  run.agent->orderProcessor().Start();
  EXPECT_FALSE(run.agent->orderProcessor().GetStatus()["isProcessing"].as_bool());
  // Compared with the count taken just before `Start`, as the connection made at start-up is
  // already included in it.
  EXPECT_EQ(platform.streamRequests(), requests);
}

TEST(AgentEndToEnd, ATrailingSlashOnTheBaseUrlIsTrimmedForTheStreamOnly) {
  test::FakePlatform platform;
  test::ConfigStore store;
  ASSERT_TRUE(store.service->SaveApiConfig(platform.apiKey(), platform.businessId()));
  RunningAgent run(platform.baseURL() + "/", *store.service);
  ASSERT_TRUE(platform.waitForStreams(1, 10s));
  // The first request is the stream's, since nothing has been asked of the local API yet. Its path
  // has a single leading slash although the base URL ends in one.
  EXPECT_EQ(platform.requests()[0].path, "/v1/orders/printer");
  // The pass-through uses the base URL exactly as built.
  httpDo(run.port, "GET", "/restaurants/getPrinterApiKey");
  // A base URL ending in "/" followed by "/restaurants/getPrinterApiKey" gives the double slash
  // expected here.
  EXPECT_EQ(platform.requestsTo("//restaurants/getPrinterApiKey").size(), 1u);
}

TEST(AgentEndToEnd, APortInUseLeavesTheRestRunning) {
  test::CapturedLog log;
  test::ConfigStore store;
  asio::io_context ioc;
  // Port 0 lets the system choose a free port. The acceptor holds it until the test ends, so the
  // agent's own attempt to listen on it must fail.
  tcp::acceptor holder(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  agent::AgentConfig cfg;
  cfg.server.Port = holder.local_endpoint().port();
  cfg.server.APIBaseURL = "http://127.0.0.1:9";
  cfg.server.Version = "2.2.7";
  agent::Agent agent(cfg, *store.service);
  std::promise<void> stop;
  // The callback blocks on the future and so keeps the console run going; `set_value` below plays
  // the interrupt and has to come before the join, which would otherwise wait forever.
  std::thread t([&] { agent.runConsole([&] { stop.get_future().wait(); }); });
  // An EXPECT, not an ASSERT: returning early would destroy a thread that is still joinable, which
  // terminates the process.
  EXPECT_TRUE(
      log.waitFor("HTTP server error: listen tcp 127.0.0.1:" + std::to_string(cfg.server.Port) + ": bind: ", 5s));
  stop.set_value();
  t.join();
  EXPECT_FALSE(log.matching("Shutting down...").empty());
}

// ---- The executable ----------------------------------------------------------------

struct FreshDir {
  // Held in a base class rather than a member of `ChildAgent`: bases are built in the order listed
  // and before members, so the directory exists when its path goes into the child's arguments, and
  // it outlives the child on destruction.
  test::TempDir dir;
};
// The executable with a fresh configuration directory of its own.
struct ChildAgent : FreshDir, test::ChildAgent {
  explicit ChildAgent(std::vector<std::string> extra = {})
      : test::ChildAgent(test::agentBinary(), {withDir(dir.path(), std::move(extra)), {}, true}) {}
  static std::vector<std::string> withDir(const std::string& dir, std::vector<std::string> extra) {
    extra.insert(extra.begin(), "-config-dir=" + dir);
    return extra;
  }
};

TEST(AgentExecutable, ServesTheApiAndTheUiAndStopsOnEitherSignal) {
  // Each signal gets a new process and a new directory, so the second round starts as unconfigured
  // as the first.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ChildAgent agent;
    ASSERT_NE(agent.port, 0) << agent.child->stderrText();
    EXPECT_EQ(httpDo(agent.port, "GET", "/api/version").body,
              "{\"name\":\"Brivex Printer\",\"version\":\"" + std::string(build::Version) + "\"}\n");
    // A path outside the API is answered with the UI's page.
    EXPECT_THAT(httpDo(agent.port, "GET", "/orders/1").body, HasSubstr("<title>Brivex Printer Manager</title>"));
    // The browser's tab icon is the agent's own icon, not the index page.
    const auto icon = httpDo(agent.port, "GET", "/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/vnd.microsoft.icon");
    // The length is given because the literal starts with a zero byte, at which a plain conversion
    // to a string would stop, leaving it empty.
    EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4)) << "an ICO file";
    EXPECT_EQ(httpDo(agent.port, "GET", "/api/config/api").body, "{\"configured\":false}\n");
    // Stays open across the signal, so the shutdown has to finish with a live client attached.
    WsClient ws(agent.port);
    EXPECT_TRUE(ws.read());

    agent.child->signal(sig);
    // Status 0 means the agent ended by itself; death by the signal would not count as an orderly
    // exit.
    EXPECT_EQ(agent.child->wait(20s), 0);
    std::string err = agent.child->stderrText();
    // The line names the port asked for, 0, while `agent.port` is the one really in use.
    EXPECT_THAT(err, HasSubstr("HTTP server starting on port 0\n"));
    EXPECT_THAT(err, HasSubstr("Shutting down...\n"));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("Auto-connecting")));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("HTTP server error")));
  }
}

TEST(AgentExecutable, RaisesItsDescriptorLimitToTheHardLimit) {
  const rlim_t hard = test::hardLimit(RLIMIT_NOFILE);
  // With a hard limit of 256 or less, the lowered soft limit could not lie below it and a raise
  // would not be visible.
  if (hard <= 256) GTEST_SKIP() << "hard descriptor limit too low to lower the soft one";
  std::unique_ptr<ChildAgent> agent;
  {
    // The child inherits a low soft limit, as under a service manager's default.
    test::ScopedLimit low(RLIMIT_NOFILE, 256);
    ASSERT_TRUE(low.ok());
    // Started inside the block, because a process inherits its limits when it is created; the
    // pointer lets the child outlive the block.
    agent = std::make_unique<ChildAgent>();
  }
  ASSERT_NE(agent->port, 0) << agent->child->stderrText();
  rlimit childLimit{};
  // With a null new limit, `prlimit` changes nothing and just reads the child's current values.
  ASSERT_EQ(::prlimit(agent->child->pid(), RLIMIT_NOFILE, nullptr, &childLimit), 0);
  EXPECT_EQ(childLimit.rlim_cur, hard);
  agent->child->signal(SIGTERM);
  EXPECT_EQ(agent->child->wait(20s), 0);
}

TEST(AgentExecutable, ListensOnlyWhereItIsToldTo) {
  ChildAgent agent({"-listen=127.0.0.4"});
  ASSERT_NE(agent.port, 0) << agent.child->stderrText();
  HttpConnection c(agent.port, "127.0.0.4");
  EXPECT_EQ(c.request("GET", "/api/version").status, 200);
  asio::io_context ioc;
  tcp::socket probe(ioc);
  boost::system::error_code ec;
  // The same port on another loopback address: an agent listening on every address would accept
  // this. The error code overload reports the refusal instead of throwing.
  probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), agent.port), ec);
  EXPECT_TRUE(ec);
  agent.child->signal(SIGTERM);
  EXPECT_EQ(agent.child->wait(20s), 0);
}

}  // namespace
}  // namespace brivex::test
