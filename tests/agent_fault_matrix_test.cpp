// The faults a restaurant meets, driven through the assembled agent (and, for a crash,
// the real executable killed with SIGKILL): printers that refuse, hang, reset or talk
// back, a stream that breaks or repeats itself, a journal that cannot be written or was
// cut short. For each: every order printed at least once, none twice except the print
// that was under way at a crash, nothing dropped without a trace, and the outcome shown
// by GET /api/orders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "agent/agent.hpp"
#include "agent/web_ui.hpp"
#include "api_test_helpers.hpp"
#include "order/journal.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"
#include "support/fake_platform.hpp"
#include "support/no_file_override.hpp"
#include "support/printer_listener.hpp"

namespace brivex::apitest {
namespace {

using test::PrinterListener;
using ::testing::HasSubstr;

/// The agent's console run on a thread of its own, with short printer time-outs and
/// retry waits that pass at once.
struct AgentUnderTest {
  AgentUnderTest(const std::string& baseURL, config::Service& store) {
    agent::AgentConfig cfg;
    cfg.port = 0;
    cfg.apiBaseURL = baseURL;
    cfg.version = "2.2.7";
    cfg.updateURL = baseURL + "/version.json";
    cfg.webFS = &agent::embeddedWebFS();
    cfg.printerOptions.Spooler = spooler.acceptPrints().spooler();
    cfg.printerOptions.ConnectTimeout = 300ms;
    cfg.printerOptions.WriteTimeout = 1s;
    cfg.processorOptions.router.sleep = [](std::chrono::nanoseconds, std::stop_token stop) {
      return !stop.stop_requested();
    };
    cfg.streamOptions.sleep = [](std::chrono::nanoseconds, std::stop_token stop) { return sleepFor(10ms, stop); };
    agent = std::make_unique<agent::Agent>(cfg, store);
    thread = std::thread([this] { agent->runConsole([this] { stopSignal.get_future().wait(); }); });
    port = agent->server().WaitListening(10s);
  }
  ~AgentUnderTest() {
    stopSignal.set_value();
    thread.join();
  }

  FakeSpooler spooler;
  std::unique_ptr<agent::Agent> agent;
  std::promise<void> stopSignal;
  std::thread thread;
  std::uint16_t port = 0;
};

/// GET /api/orders, parsed: order id -> its JSON object.
std::map<std::string, boost::json::object> orders(std::uint16_t port) {
  std::map<std::string, boost::json::object> out;
  auto list = json::parseValue(httpDo(port, "GET", "/api/orders").body);
  if (!list || !list->is_array()) return out;
  for (const auto& o : list->as_array()) out[std::string(o.at("id").as_string())] = o.as_object();
  return out;
}

std::string stateOf(std::uint16_t port, const std::string& id) {
  auto all = orders(port);
  auto it = all.find(id);
  return it == all.end() ? std::string() : std::string(it->second.at("state").as_string());
}

/// Waits until the order's state is final (neither queued nor printing); that state.
std::string finalState(std::uint16_t port, const std::string& id, std::chrono::milliseconds timeout = 20s) {
  std::string state;
  waitUntil(
      [&] {
        state = stateOf(port, id);
        return !state.empty() && state != "queued" && state != "printing";
      },
      timeout);
  return state;
}

class FaultMatrix : public ::testing::Test {
 protected:
  void storeCredentials() { ASSERT_TRUE(store.service->SaveApiConfig(platform.apiKey(), platform.businessId())); }

  /// Starts the agent with stored credentials and waits for its stream.
  void startConnected() {
    storeCredentials();
    const std::size_t before = platform.streamsAccepted();
    agent = std::make_unique<AgentUnderTest>(platform.baseURL(), *store.service);
    ASSERT_NE(agent->port, 0);
    ASSERT_TRUE(platform.waitForStreams(before + 1, 10s));
    ASSERT_TRUE(waitUntil([&] { return agent->agent->sseClient().IsConnected(); }));
  }

  void announce(const std::string& id, std::int64_t number) {
    platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson(id, number, "INPROGRESS"));
  }

  test::CapturedLog log;
  test::FakePlatform platform;
  test::ConfigStore store;
  std::unique_ptr<AgentUnderTest> agent;
};

TEST_F(FaultMatrix, PrinterFaultsEndInAVisibleOutcome) {
  struct Case {
    const char* name;
    PrinterListener::Options printer;
    std::string state;
    std::size_t maxJobs;
  };
  PrinterListener::Options refusing, hanging, resetting, talking, healthy;
  talking.greeting = std::string("\x14\x00\x00\x0f", 4);  // automatic status back
  refusing.mode = PrinterListener::Mode::Refuse;
  hanging.mode = PrinterListener::Mode::Unresponsive;
  resetting.mode = PrinterListener::Mode::CloseEarly;
  resetting.closeAfterBytes = 16;
  const std::vector<Case> cases = {
      {"refuses", refusing, "failed", 0},         {"hangs", hanging, "failed", 0},
      {"resets mid-job", resetting, "failed", 0}, {"sends status bytes", talking, "printed", 1},
      {"healthy", healthy, "printed", 1},
  };
  // A second, healthy printer on every order: the receipt there prints whatever the
  // kitchen printer does.
  PrinterListener front;
  std::vector<std::unique_ptr<PrinterListener>> kitchens;
  for (const auto& c : cases) {
    kitchens.push_back(std::make_unique<PrinterListener>(c.printer));
    store.addPrinter(kitchens.back()->printerID(), {"staff"}, 80, "", /*active=*/false);
  }
  store.addPrinter(front.printerID(), {"receipt"});
  startConnected();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Only this case's kitchen printer is active.
    for (std::size_t k = 0; k < cases.size(); ++k) {
      auto cfg = store.service->LoadPrinterConfigs().value();
      for (auto& p : cfg) {
        if (p.PrinterID == kitchens[k]->printerID()) {
          p.IsActive = k == i;
          ASSERT_TRUE(store.service->SavePrinterConfig(p));
        }
      }
    }
    const std::string id = std::string("o-") + std::to_string(i);
    announce(id, 100 + static_cast<std::int64_t>(i));
    const std::string expected = c.state == "printed" ? "printed" : "partly-failed";
    EXPECT_EQ(finalState(agent->port, id), expected);
    auto order = orders(agent->port).at(id);
    const auto& prints = order.at("prints").as_array();
    ASSERT_EQ(prints.size(), 2u);
    const auto& kitchenPrint = prints[0].as_object();
    EXPECT_EQ(std::string(kitchenPrint.at("printerId").as_string()), kitchens[i]->printerID());
    EXPECT_EQ(std::string(kitchenPrint.at("state").as_string()), c.state);
    if (c.state == "failed") {
      EXPECT_EQ(kitchenPrint.at("attempts"), 4);
      EXPECT_FALSE(kitchenPrint.at("error").as_string().empty());
    }
    // A failed print never left a whole ticket (a cut) behind; a printed one left one.
    std::size_t whole = 0;
    for (const auto& job : kitchens[i]->jobs()) whole += job.find("\x1dV") != std::string::npos;
    EXPECT_EQ(whole, c.maxJobs);
    if (c.state == "printed") {
      // The whole ticket, cut included, reached the printer.
      ASSERT_TRUE(kitchens[i]->waitForJobs(1, 5s));
      const std::string job = kitchens[i]->jobs()[0];
      ASSERT_GE(job.size(), 3u);
      EXPECT_EQ(job.substr(job.size() - 3, 2), "\x1dV");
    }
    ASSERT_TRUE(front.waitForJobs(i + 1, 5s));
  }
  EXPECT_EQ(front.jobs().size(), cases.size()) << "one receipt per order";
}

TEST_F(FaultMatrix, AStreamThatBreaksOrRepeatsPrintsEachOrderOnce) {
  PrinterListener printer;
  store.addPrinter(printer.printerID(), {"staff"});
  startConnected();

  // The stream breaks in the middle of an event: that event never arrived.
  const std::string wrapper = R"({"type":"ORDER_STATUS","body":)" + test::makeOrderJson("o-1", 1, "INPROGRESS") + "}";
  platform.sendRawParts({"event: order\n", "data: " + wrapper.substr(0, wrapper.size() / 2)}, 5ms);
  platform.dropStreams();
  ASSERT_TRUE(platform.waitForStreams(2, 10s));
  ASSERT_TRUE(waitUntil([&] { return agent->agent->sseClient().IsConnected(); }));
  EXPECT_EQ(stateOf(agent->port, "o-1"), "");
  // The platform sends it again on the new stream, and once more after another reconnect.
  announce("o-1", 1);
  EXPECT_EQ(finalState(agent->port, "o-1"), "printed");
  platform.dropStreams();
  ASSERT_TRUE(platform.waitForStreams(3, 10s));
  ASSERT_TRUE(waitUntil([&] { return agent->agent->sseClient().IsConnected(); }));
  announce("o-1", 1);
  announce("o-2", 2);
  EXPECT_EQ(finalState(agent->port, "o-2"), "printed");
  EXPECT_TRUE(log.waitFor("Order 1 (ID: o-1) already queued/processed within last 5m0s, skipping duplicate", 5s));
  ASSERT_TRUE(printer.waitForJobs(2, 5s));
  EXPECT_EQ(printer.jobs().size(), 2u);
}

TEST_F(FaultMatrix, AnUnwritableJournalIsReportedLiveAndPrintingGoesOn) {
  PrinterListener printer;
  store.addPrinter(printer.printerID(), {"staff"});
  storeCredentials();
  test::NoFileOverride asUser;  // the agent's threads start from here and inherit it
  ASSERT_EQ(::chmod(store.dir.path().c_str(), 0555), 0);
  struct Restore {
    std::string dir;
    ~Restore() { ::chmod(dir.c_str(), 0755); }
  } restore{store.dir.path()};
  if (!test::NoFileOverride::cannotWriteIn(store.dir.path())) {
    if (std::getenv("CI")) FAIL() << "cannot make a read-only directory here";
    GTEST_SKIP() << "cannot make a read-only directory here";
  }
  agent = std::make_unique<AgentUnderTest>(platform.baseURL(), *store.service);
  ASSERT_TRUE(platform.waitForStreams(1, 10s));
  ASSERT_TRUE(waitUntil([&] { return agent->agent->sseClient().IsConnected(); }));
  WsClient ws(agent->port);

  announce("o-1", 1);
  std::optional<std::string> message;
  for (int i = 0; i < 20 && !(message && message->find("journal:error") != std::string::npos); ++i) {
    message = ws.read(5s);
  }
  ASSERT_TRUE(message);
  EXPECT_THAT(*message, HasSubstr("\"type\":\"journal:error\""));
  EXPECT_THAT(*message, HasSubstr("Permission denied"));
  EXPECT_EQ(finalState(agent->port, "o-1"), "printed");
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  EXPECT_FALSE(log.matching("Journal write failed: ").empty());
}

TEST_F(FaultMatrix, AJournalCutInARecordLosesOnlyThatRecord) {
  PrinterListener printer;
  store.addPrinter(printer.printerID(), {"staff"});
  const std::string path = store.dir.file(order::kJournalFileName);
  {
    order::Journal journal(path);
    journal.queued(test::orderFrom(test::makeOrderJson("o-1", 1, "INPROGRESS")));
    journal.queued(test::orderFrom(test::makeOrderJson("o-2", 2, "INPROGRESS")));
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 7);
  startConnected();
  EXPECT_EQ(finalState(agent->port, "o-1"), "printed");
  EXPECT_EQ(log.matching("skipped a torn record at its end").size(), 1u);
  EXPECT_EQ(orders(agent->port).count("o-2"), 0u);
  // The platform still announces the order whose record was cut: it prints.
  announce("o-2", 2);
  EXPECT_EQ(finalState(agent->port, "o-2"), "printed");
  ASSERT_TRUE(printer.waitForJobs(2, 5s));
  EXPECT_EQ(printer.jobs().size(), 2u);
}

// ---- A crash of the real executable --------------------------------------------------------

/// The executable with `dir` as its configuration directory, its order stream sent to a
/// loopback stand-in (the build's platform address is not reachable from tests).
struct ChildAgent {
  ChildAgent(const std::string& dir, std::uint16_t proxyPort) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxyPort);
    child = std::make_unique<test::ChildProcess>(
        BRIVEX_AGENT_BINARY, std::vector<std::string>{"-console", "-port=0", "-listen=127.0.0.1", "-config-dir=" + dir},
        std::vector<std::string>{"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "http_proxy=" + proxy,
                                 "HTTP_PROXY=" + proxy, "no_proxy=", "NO_PROXY="});
    auto line = child->waitForStderrLine("HTTP server listening on http://", 20s);
    if (!line) return;
    auto colon = line->rfind(':');
    port = static_cast<std::uint16_t>(std::stoi(line->substr(colon + 1)));
  }
  std::unique_ptr<test::ChildProcess> child;
  std::uint16_t port = 0;
};

TEST_F(FaultMatrix, KillDashNineWithOrdersQueuedAndOnePrintingThenRestart) {
  // The kitchen printer works; the bar printer hangs on connect, so order 1's receipt is
  // under way when the agent is killed, with orders 2 and 3 queued behind it.
  PrinterListener kitchen;
  PrinterListener::Options hangs;
  hangs.mode = PrinterListener::Mode::Unresponsive;
  auto bar = std::make_unique<PrinterListener>(hangs);
  const std::uint16_t barPort = bar->port();
  PrinterListener proxy;  // where the stream's connection goes: proves it stays on loopback
  store.addPrinter(kitchen.printerID(), {"staff"});
  store.addPrinter(bar->printerID(), {"receipt"});
  storeCredentials();
  const std::string journalPath = store.dir.file(order::kJournalFileName);
  {
    order::Journal journal(journalPath);
    for (int n = 1; n <= 3; ++n) {
      journal.queued(test::orderFrom(test::makeOrderJson("o-" + std::to_string(n), n, "INPROGRESS")));
    }
  }

  {
    ChildAgent first(store.dir.path(), proxy.port());
    ASSERT_NE(first.port, 0) << first.child->stderrText();
    ASSERT_TRUE(kitchen.waitForJobs(1, 20s));
    // The kitchen ticket of order 1 is on record before the kill.
    ASSERT_TRUE(waitUntil(
        [&] {
          auto o = orders(first.port);
          return o.count("o-1") && o["o-1"].at("prints").as_array().size() == 1 && o["o-1"].at("state") == "printing";
        },
        20s));
    EXPECT_EQ(stateOf(first.port, "o-3"), "queued");
    first.child->signal(SIGKILL);
    ASSERT_TRUE(first.child->wait(10s));
  }
  EXPECT_GT(proxy.bytesReceived(), 0u) << "the stream went to the loopback stand-in";

  // The bar printer is back, on the same address.
  bar.reset();
  PrinterListener::Options sameAddress;
  sameAddress.port = barPort;
  std::unique_ptr<PrinterListener> barBack;
  waitUntil([&] { return (barBack = PrinterListener::tryOpen(sameAddress)) != nullptr; }, 1s);
  ASSERT_TRUE(barBack) << "port " << barPort << " could not be taken again";

  ChildAgent second(store.dir.path(), proxy.port());
  ASSERT_NE(second.port, 0) << second.child->stderrText();
  for (const char* id : {"o-1", "o-2", "o-3"}) EXPECT_EQ(finalState(second.port, id, 30s), "printed") << id;
  ASSERT_TRUE(barBack->waitForJobs(3, 10s));
  ASSERT_TRUE(kitchen.waitForJobs(3, 10s));
  EXPECT_EQ(kitchen.jobs().size(), 3u) << "order 1's kitchen ticket was not printed again";
  EXPECT_EQ(barBack->jobs().size(), 3u);
  second.child->signal(SIGTERM);
  EXPECT_TRUE(second.child->wait(20s));
}

}  // namespace
}  // namespace brivex::apitest
