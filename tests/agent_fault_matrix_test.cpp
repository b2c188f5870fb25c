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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "agent/agent.hpp"
#include "agent/web_ui.hpp"
#include "common/file_util.hpp"
#include "order/order_store.hpp"
#include "support/api_test_helpers.hpp"
#include "support/build_paths.hpp"
#include "support/captured_log.hpp"
#include "support/child_agent.hpp"
#include "support/child_process.hpp"
#include "support/console_agent.hpp"
#include "support/fake_platform.hpp"
#include "support/no_file_override.hpp"
#include "support/printer_listener.hpp"
#include "support/real_part.hpp"

namespace brivex::test {
namespace {

using test::PrinterListener;
using ::testing::HasSubstr;

/// The agent's console run on a thread of its own, with short printer time-outs and
/// retry waits that pass at once.
struct AgentUnderTest : test::ConsoleAgent {
  struct Tweaks {
    /// The wait before a retry; none passes at once.
    Sleeper retryWait = {};
    /// Orders start as soon as they are queued, without the 500 ms pacing.
    bool unpaced = false;
    /// The network job's write deadline (production: 30 s).
    std::chrono::milliseconds writeTimeout{1000};
    /// Printer status probes: when (none: the production schedule) and how long a probe
    /// waits for the answers.
    std::optional<printer::StatusScheduleOptions> statusSchedule = std::nullopt;
    std::chrono::milliseconds probeAnswerWait{1000};
  };
  AgentUnderTest(const std::string& baseURL, config::Service& store) : AgentUnderTest(baseURL, store, Tweaks{}) {}
  AgentUnderTest(const std::string& baseURL, config::Service& store, Tweaks tweaks)
      : test::ConsoleAgent(baseURL, store, [&](agent::AgentConfig& cfg) {
          cfg.printerOptions.ConnectTimeout = 300ms;
          cfg.printerOptions.WriteTimeout = tweaks.writeTimeout;
          if (tweaks.statusSchedule) cfg.printerOptions.StatusSchedule = *tweaks.statusSchedule;
          cfg.printerOptions.StatusProbeAnswerWait = tweaks.probeAnswerWait;
          cfg.processorOptions.router.sleep = [](std::chrono::nanoseconds, std::stop_token stop) {
            return !stop.stop_requested();
          };
          if (tweaks.retryWait) cfg.processorOptions.router.sleep = std::move(tweaks.retryWait);
          if (tweaks.unpaced) {
            cfg.processorOptions.newTicker = [] { return [](std::stop_token stop) { return !stop.stop_requested(); }; };
          }
          cfg.streamOptions.sleep = [](std::chrono::nanoseconds, std::stop_token stop) { return sleepFor(10ms, stop); };
        }) {}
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
  void startConnected(AgentUnderTest::Tweaks tweaks = {}) {
    storeCredentials();
    const std::size_t before = platform.streamsAccepted();
    agent = std::make_unique<AgentUnderTest>(platform.baseURL(), *store.service, std::move(tweaks));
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

/// An order whose first dish is `dish` and which has `extraDishes` more: a staff ticket of
/// many kilobytes when that is large.
std::string orderWithDish(const std::string& id, std::int64_t number, const std::string& dish, int extraDishes = 0) {
  auto order = boost::json::parse(test::makeOrderJson(id, number, "INPROGRESS")).as_object();
  auto& items = order["items"].as_array();
  items[0].as_object()["name"] = dish;
  const boost::json::value cola = items[1];
  for (int i = 0; i < extraDishes; ++i) {
    boost::json::object extra = cola.as_object();
    extra["name"] = "Side dish number " + std::to_string(i) + " with a long name";
    items.push_back(extra);
  }
  return boost::json::serialize(order);
}

/// A recording printer on `port` of 127.0.0.1 again, once the port is free (within
/// `within`); null when it could not be taken.
std::unique_ptr<PrinterListener> reopenOn(std::uint16_t port, std::chrono::milliseconds within = 1s) {
  std::unique_ptr<PrinterListener> printer;
  waitUntil([&] { return (printer = PrinterListener::tryOpen({.port = port})) != nullptr; }, within);
  return printer;
}

/// How many of `jobs` carry `text`.
std::size_t jobsWith(const std::vector<std::string>& jobs, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      jobs.begin(), jobs.end(), [&](const std::string& job) { return job.find(text) != std::string::npos; }));
}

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
    BRIVEX_SKIP_WITHOUT_REAL_PART("cannot make a read-only directory here");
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

  // The fault is state, not only a message: asked for, and told to every newcomer.
  auto health = json::parseValue(httpDo(agent->port, "GET", "/api/journal").body);
  ASSERT_TRUE(health && health->is_object());
  EXPECT_EQ(health->at("ok"), false);
  EXPECT_THAT(std::string(health->at("error").as_string()), HasSubstr("Permission denied"));
  {
    // Told at once, beside the stream's status (an order event still on its way may come
    // between them).
    WsClient late(agent->port);
    std::vector<std::string> heard;
    while (heard.size() < 5) {
      auto message = late.read(5s);
      if (!message) break;
      heard.push_back(*message);
      if (message->find("journal:error") != std::string::npos) break;
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_THAT(heard.back(), HasSubstr("\"type\":\"journal:error\""));
    EXPECT_THAT(heard.back(), HasSubstr("Permission denied"));
    EXPECT_THAT(heard, ::testing::Contains(HasSubstr("\"type\":\"sse:connection-status\"")));
  }

  // The directory can be written again: the next order's record mends the journal, and
  // everyone hears that it is over.
  ASSERT_EQ(::chmod(store.dir.path().c_str(), 0755), 0);
  announce("o-2", 2);
  std::optional<std::string> recovered;
  for (int i = 0; i < 20 && !(recovered && recovered->find("journal:ok") != std::string::npos); ++i) {
    recovered = ws.read(5s);
  }
  ASSERT_TRUE(recovered);
  EXPECT_THAT(*recovered, HasSubstr("\"type\":\"journal:ok\""));
  EXPECT_EQ(httpDo(agent->port, "GET", "/api/journal").body, "{\"ok\":true}\n");
  EXPECT_EQ(finalState(agent->port, "o-2"), "printed");
  // A newcomer now hears the stream's status and no journal error (order events that are
  // still on their way may follow).
  WsClient afterwards(agent->port);
  ASSERT_TRUE(afterwards.read(5s));
  while (auto next = afterwards.read(300ms)) EXPECT_THAT(*next, ::testing::Not(HasSubstr("journal:error")));
}

TEST_F(FaultMatrix, AJournalCutInARecordLosesOnlyThatRecord) {
  PrinterListener printer;
  store.addPrinter(printer.printerID(), {"staff"});
  const std::string path = store.dir.file(order::kJournalFileName);
  {
    order::OrderStore journal(path);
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

TEST_F(FaultMatrix, APrinterThatNeverReadsIsNotReportedPrinted) {
  // It accepts the connection and takes nothing beyond its small window: every attempt
  // fails, with what it took, and the order says so.
  PrinterListener stuck(PrinterListener::Mode::AcceptNeverRead);
  store.addPrinter(stuck.printerID(), {"staff"});
  startConnected();
  platform.sendOrderEvent("ORDER_STATUS", orderWithDish("o-1", 1, "Dish-1", 300));
  EXPECT_EQ(finalState(agent->port, "o-1", 60s), "failed");
  const auto print = orders(agent->port).at("o-1").at("prints").as_array().at(0).as_object();
  EXPECT_EQ(print.at("attempts"), 4);
  EXPECT_THAT(std::string(print.at("error").as_string()), HasSubstr("the printer took "));
  EXPECT_EQ(stuck.connectionCount(), 4u) << "retried";
}

TEST_F(FaultMatrix, APrinterThatStartsReadingWithinTheRetriesPrintsOnce) {
  auto stuck = std::make_unique<PrinterListener>(PrinterListener::Mode::AcceptNeverRead);
  const std::uint16_t port = stuck->port();
  store.addPrinter(stuck->printerID(), {"staff"});
  std::unique_ptr<PrinterListener> reading;
  AgentUnderTest::Tweaks tweaks;
  // Before attempt 2 the printer is back to reading (its stuck connection dies with it).
  tweaks.retryWait = [&](std::chrono::nanoseconds, std::stop_token stop) {
    if (!reading) {
      stuck.reset();
      reading = reopenOn(port, 2s);
    }
    return !stop.stop_requested();
  };
  startConnected(std::move(tweaks));
  platform.sendOrderEvent("ORDER_STATUS", orderWithDish("o-1", 1, "Dish-1", 300));
  EXPECT_EQ(finalState(agent->port, "o-1", 30s), "printed");
  ASSERT_TRUE(reading) << "port " << port << " could not be taken again";
  ASSERT_TRUE(reading->waitForJobs(1, 5s));
  EXPECT_EQ(jobsWith(reading->jobs(), "Dish-1"), 1u);
  EXPECT_EQ(orders(agent->port).at("o-1").at("prints").as_array().at(0).at("attempts"), 2);
}

TEST_F(FaultMatrix, APrinterThatReadsSlowlyButSteadilyPrints) {
  PrinterListener::Options slow;
  slow.mode = PrinterListener::Mode::SlowRead;
  slow.readChunk = 1024;
  slow.readInterval = 10ms;
  PrinterListener printer(slow);
  store.addPrinter(printer.printerID(), {"staff"});
  startConnected();
  platform.sendOrderEvent("ORDER_STATUS", orderWithDish("o-1", 1, "Dish-1", 100));
  EXPECT_EQ(finalState(agent->port, "o-1"), "printed");
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  EXPECT_EQ(jobsWith(printer.jobs(), "Dish-1"), 1u);
  EXPECT_EQ(printer.jobs()[0].substr(printer.jobs()[0].size() - 3, 2), "\x1dV") << "the whole ticket, cut included";
}

TEST_F(FaultMatrix, ABurstOfOrdersAndAStormOfRepeatsPrintEveryOrderOnce) {
  PrinterListener printer;
  store.addPrinter(printer.printerID(), {"staff"});
  startConnected({.retryWait = {}, .unpaced = true});

  // A platform that sends its backlog at once after an outage: ten times the event queue.
  const int burst = 1000;
  std::string events;
  for (int n = 1; n <= burst; ++n) {
    const std::string body = orderWithDish("b-" + std::to_string(n), n, "Dish-" + std::to_string(n) + ".");
    events += "event: order\ndata: {\"type\":\"ORDER_STATUS\",\"body\":" + body + "}\n\n";
  }
  platform.sendRaw(events);
  ASSERT_TRUE(printer.waitForJobs(burst, 120s)) << printer.jobs().size() << " of " << burst;

  // Then one order announced over and over, with new orders between the repeats.
  events.clear();
  const std::string repeated = orderWithDish("r-1", 5000, "Dish-5000.");
  for (int i = 0; i < 1000; ++i) {
    events += "event: order\ndata: {\"type\":\"ORDER_STATUS\",\"body\":" + repeated + "}\n\n";
    if (i % 100 == 50) {
      const int n = 6000 + i / 100;
      events += "event: order\ndata: {\"type\":\"ORDER_STATUS\",\"body\":" +
                orderWithDish("s-" + std::to_string(n), n, "Dish-" + std::to_string(n) + ".") + "}\n\n";
    }
  }
  platform.sendRaw(events);
  ASSERT_TRUE(printer.waitForJobs(burst + 11, 60s)) << printer.jobs().size() << " of " << burst + 11;
  // Nothing more comes: the last order's outcome is out, and the queue is empty.
  ASSERT_TRUE(waitUntil([&] { return agent->agent->orderProcessor().GetQueue().empty(); }, 10s));

  const auto jobs = printer.jobs();
  EXPECT_EQ(jobs.size(), static_cast<std::size_t>(burst + 11));
  for (int n = 1; n <= burst; ++n) ASSERT_EQ(jobsWith(jobs, "x Dish-" + std::to_string(n) + "."), 1u) << n;
  EXPECT_EQ(jobsWith(jobs, "x Dish-5000."), 1u);
  for (int n = 6000; n < 6010; ++n) EXPECT_EQ(jobsWith(jobs, "x Dish-" + std::to_string(n) + "."), 1u) << n;
  EXPECT_TRUE(log.matching("SSE event dropped").empty());
  EXPECT_FALSE(log.matching("SSE event queue full").empty()) << "the burst did fill the queue";
}

/// Records each retry wait and lets it pass at once.
struct RecordedWaits {
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> waits;
  Sleeper sleeper() {
    return [this](std::chrono::nanoseconds d, std::stop_token stop) {
      std::lock_guard lock(mu);
      waits.push_back(d);
      return !stop.stop_requested();
    };
  }
  std::vector<std::chrono::nanoseconds> taken() {
    std::lock_guard lock(mu);
    return waits;
  }
};

TEST_F(FaultMatrix, APrinterThatResetsEveryConnectionFailsEachAttemptAtOnceNamingTheReset) {
  // It reads 64 bytes of each job and resets the connection. With the production write
  // deadline (30 s), each attempt must end when the reset arrives, not at the deadline.
  PrinterListener resetting(PrinterListener::Options{
      .mode = PrinterListener::Mode::CloseEarly, .closeAfterBytes = 64, .resetOnClose = true, .receiveBuffer = 4096});
  store.addPrinter(resetting.printerID(), {"staff"});
  RecordedWaits waits;
  startConnected({.retryWait = waits.sleeper(), .writeTimeout = 30s});
  const auto started = std::chrono::steady_clock::now();
  platform.sendOrderEvent("ORDER_STATUS", orderWithDish("o-1", 1, "Dish-1", 600));
  EXPECT_EQ(finalState(agent->port, "o-1", 60s), "failed");
  // Four attempts of well under a second each: far from even one write deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  const auto print = orders(agent->port).at("o-1").at("prints").as_array().at(0).as_object();
  EXPECT_EQ(print.at("attempts"), 4);
  const std::string error(print.at("error").as_string());
  EXPECT_THAT(error, HasSubstr("failed to send data to printer: "));
  EXPECT_THAT(error, HasSubstr("tcp 127.0.0.1:" + std::to_string(resetting.port()) + ": connection reset by peer"));
  EXPECT_THAT(waits.taken(), ::testing::ElementsAre(2s, 4s, 8s)) << "the retry schedule: 14 s in all";
  EXPECT_GE(log.matching("connection reset by peer").size(), 4u) << "each attempt says so";
}

TEST_F(FaultMatrix, AOneConnectionPrinterThatNeverAnswersPrintsEveryTicketThoughOrdersComeDuringProbes) {
  // The kitchen printer serves one connection at a time and never answers status queries;
  // the bar printer is its backup. Each order arrives while a probe of the kitchen printer
  // is open: the job waits for the probe, and the backup never prints.
  PrinterListener kitchen(PrinterListener::Options{.oneAtATime = true});
  PrinterListener bar;
  store.addPrinter(kitchen.printerID(), {"staff"});
  {
    auto kitchenConfig = *store.service->GetPrinterConfig(kitchen.printerID());
    kitchenConfig->FriendlyName = "Pass";
    kitchenConfig->BackupPrinterID = bar.printerID();
    ASSERT_TRUE(store.service->SavePrinterConfig(*kitchenConfig));
  }
  store.addPrinter(bar.printerID(), {}, 80, "", false);
  printer::StatusScheduleOptions often;
  often.firstProbe = 20ms;
  often.idleInterval = 20ms;
  startConnected({.unpaced = true, .statusSchedule = often, .probeAnswerWait = 300ms});
  constexpr int kOrders = 4;
  for (int n = 1; n <= kOrders; ++n) {
    SCOPED_TRACE(n);
    // A probe is open (nothing else connects to the kitchen printer between orders).
    ASSERT_TRUE(kitchen.waitForConnections(kitchen.connectionCount() + 1, 10s));
    announce("o-" + std::to_string(n), n);
    EXPECT_EQ(finalState(agent->port, "o-" + std::to_string(n)), "printed");
  }
  std::size_t tickets = 0;
  for (const auto& job : kitchen.jobs()) tickets += job.find("Burger") != std::string::npos;
  EXPECT_EQ(tickets, static_cast<std::size_t>(kOrders));
  EXPECT_EQ(jobsWith(bar.jobs(), "BACKUP FOR"), 0u);
  for (int n = 1; n <= kOrders; ++n) {
    const auto print = orders(agent->port).at("o-" + std::to_string(n)).at("prints").as_array().at(0).as_object();
    EXPECT_EQ(print.at("attempts"), 1) << n;
    EXPECT_FALSE(print.contains("via")) << n;
  }
}

/// The state the agent reports for `printer` in GET /api/printers/status.
std::string printerState(std::uint16_t port, const std::string& printer) {
  auto list = json::parseValue(httpDo(port, "GET", "/api/printers/status").body);
  if (!list || !list->is_array()) return {};
  for (const auto& s : list->as_array()) {
    if (s.at("printerId") == printer.c_str()) return std::string(s.at("state").as_string());
  }
  return {};
}

TEST_F(FaultMatrix, HeldOrdersAreWaitingOrdersForTheQueueReprintAndClearAcrossARestart) {
  // The kitchen printer is out of paper and has no backup: its tickets are held.
  PrinterListener kitchen(PrinterListener::Options{.statusAnswers = {{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}}});
  PrinterListener front;
  store.addPrinter(kitchen.printerID(), {"staff"});
  store.addPrinter(front.printerID(), {"receipt"});
  printer::StatusScheduleOptions often;
  often.heldInterval = 20ms;
  const AgentUnderTest::Tweaks tweaks{.unpaced = true, .statusSchedule = often};
  startConnected(tweaks);
  ASSERT_TRUE(waitUntil([&] { return printerState(agent->port, kitchen.printerID()) == "paper-out"; }, 10s));
  announce("o-1", 7001);
  announce("o-2", 7002);
  for (const char* id : {"o-1", "o-2"})
    ASSERT_TRUE(waitUntil([&] { return stateOf(agent->port, id) == "held"; })) << id;

  // Both wait: the queue lists and counts them.
  auto queue = json::parseValue(httpDo(agent->port, "GET", "/api/order/queue").body);
  ASSERT_TRUE(queue && queue->is_array());
  ASSERT_EQ(queue->as_array().size(), 2u);
  EXPECT_EQ(queue->as_array()[0].at("_id"), "o-1");
  auto status = json::parseValue(httpDo(agent->port, "GET", "/api/order/status").body);
  ASSERT_TRUE(status && status->is_object());
  EXPECT_EQ(status->at("queueLength"), 2);

  // A reprint makes the receipt again and leaves the held ticket to come out once.
  auto reprint = httpDo(agent->port, "POST", "/api/orders/o-1/reprint");
  EXPECT_EQ(reprint.status, 200);
  EXPECT_EQ(reprint.body, R"({"success":true,"queued":[{"printerId":")" + front.printerID() +
                              R"(","purpose":"receipt"}],"held":[{"printerId":")" + kitchen.printerID() +
                              R"(","purpose":"staff"}]})" + "\n");
  ASSERT_TRUE(waitUntil([&] { return jobsWith(front.jobs(), "Burger") >= 3; }, 10s));

  // Cleared, they are gone for good: not after a restart, not when the paper is back.
  EXPECT_EQ(httpDo(agent->port, "DELETE", "/api/order/queue").status, 200);
  EXPECT_EQ(httpDo(agent->port, "GET", "/api/order/queue").body, "[]\n");
  agent.reset();
  startConnected(tweaks);
  EXPECT_EQ(httpDo(agent->port, "GET", "/api/order/queue").body, "[]\n");
  for (const char* id : {"o-1", "o-2"}) EXPECT_EQ(stateOf(agent->port, id), "partly-failed") << id;
  kitchen.setStatusAnswers({{1, "\x12"}, {2, "\x12"}, {4, "\x12"}});
  ASSERT_TRUE(waitUntil([&] { return printerState(agent->port, kitchen.printerID()) == "ready"; }, 10s));
  announce("o-3", 7003);
  EXPECT_EQ(finalState(agent->port, "o-3"), "printed");
  EXPECT_EQ(jobsWith(kitchen.jobs(), "Burger"), 1u) << "only order 3's ticket";
  EXPECT_EQ(jobsWith(front.jobs(), "Burger"), 4u) << "a receipt per order, and the reprint's";
}

/// This process's resident memory in bytes, now.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(FaultMatrix, APrinterChatteringStatusBytesDuringALongTicketCostsNoMemory) {
  // It takes the ticket slowly (about two seconds) and meanwhile repeats its status byte
  // as fast as the connection takes it: the agent reads it all and keeps none of it.
  PrinterListener chattering(PrinterListener::Options{.mode = PrinterListener::Mode::SlowRead,
                                                      .readChunk = 1024,
                                                      .readInterval = 40ms,
                                                      .chatter = std::string("\x12", 1)});
  store.addPrinter(chattering.printerID(), {"staff"});
  startConnected({.writeTimeout = 60s});
  // The highest resident memory while the ticket goes in, sampled.
  const std::size_t baseline = residentBytes();
  std::atomic<std::size_t> highest{baseline};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      highest = std::max(highest.load(), residentBytes());
      std::this_thread::sleep_for(2ms);
    }
  });
  platform.sendOrderEvent("ORDER_STATUS", orderWithDish("o-1", 1, "Dish-1", 1000));
  const std::string state = finalState(agent->port, "o-1", 60s);
  done = true;
  sampler.join();
  EXPECT_EQ(state, "printed");
  const std::size_t chatter = chattering.chatterSent();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators keep freed memory aside (quarantine, shadow memory), so
  // resident memory says nothing here about what the agent keeps, and their slower code
  // chatters less: the normal build holds the bound.
  (void)baseline;
  EXPECT_GT(chatter, 1u << 20) << "the printer did chatter";
#else
  EXPECT_GT(chatter, 16u << 20) << "the printer did chatter";
  EXPECT_LT(highest - baseline, 8u << 20) << chatter << " bytes of chatter";
#endif
  ASSERT_TRUE(chattering.waitForJobs(1, 5s));
  EXPECT_EQ(jobsWith(chattering.jobs(), "Dish-1"), 1u);
}

// ---- A crash of the real executable --------------------------------------------------------

/// The executable with `dir` as its configuration directory, its order stream sent to a
/// loopback stand-in (the build's platform address is not reachable from tests).
// The executable on `dir`, on loopback only, its outbound connections through the proxy
// on `proxyPort`. `listenPort` 0 picks a free one.
test::ChildAgent::Options behindProxy(const std::string& dir, std::uint16_t proxyPort, std::uint16_t listenPort = 0,
                                      bool waitListening = true) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxyPort);
  return {{"-port=" + std::to_string(listenPort), "-listen=127.0.0.1", "-config-dir=" + dir},
          {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "http_proxy=" + proxy, "HTTP_PROXY=" + proxy,
           "no_proxy=", "NO_PROXY="},
          waitListening};
}

struct ChildAgent : test::ChildAgent {
  ChildAgent(const std::string& dir, std::uint16_t proxyPort, std::uint16_t listenPort = 0, bool waitListening = true)
      : test::ChildAgent(test::agentBinary(), behindProxy(dir, proxyPort, listenPort, waitListening)) {}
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
    order::OrderStore journal(journalPath);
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
    // The stream's connection runs beside the printing: on a busy machine it may not have
    // reached the stand-in yet.
    waitUntil([&] { return proxy.bytesReceived() > 0; }, 10s);
    first.child->signal(SIGKILL);
    ASSERT_TRUE(first.child->wait(10s));
  }
  EXPECT_GT(proxy.bytesReceived(), 0u) << "the stream went to the loopback stand-in";

  // The bar printer is back, on the same address.
  bar.reset();
  auto barBack = reopenOn(barPort);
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

TEST_F(FaultMatrix, KillDashNineBetweenAFailedPrintAndItsBackupPrintsOnExactlyOne) {
  // The kitchen printer answers that it is out of paper; its backup, the bar printer,
  // hangs on connect. The ticket is on its way to the backup when the agent is killed.
  const std::map<std::uint8_t, std::string> paperOut = {{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}};
  PrinterListener::Options answering;
  answering.statusAnswers = paperOut;
  PrinterListener kitchen(answering);
  PrinterListener::Options hangs;
  hangs.mode = PrinterListener::Mode::Unresponsive;
  auto bar = std::make_unique<PrinterListener>(hangs);
  const std::uint16_t barPort = bar->port();
  PrinterListener proxy;
  store.addPrinter(kitchen.printerID(), {"staff"});
  {
    auto kitchenConfig = *store.service->GetPrinterConfig(kitchen.printerID());
    kitchenConfig->FriendlyName = "Kitchen";
    kitchenConfig->BackupPrinterID = bar->printerID();
    ASSERT_TRUE(store.service->SavePrinterConfig(*kitchenConfig));
  }
  store.addPrinter(bar->printerID(), {}, 80, "", false);  // only a backup
  const std::string journalPath = store.dir.file(order::kJournalFileName);
  {
    order::OrderStore journal(journalPath);
    journal.queued(test::orderFrom(test::makeOrderJson("o-1", 1, "INPROGRESS")));
  }

  {
    // No credentials yet: nothing prints until the kitchen printer's state is known.
    ChildAgent first(store.dir.path(), proxy.port());
    ASSERT_NE(first.port, 0) << first.child->stderrText();
    ASSERT_TRUE(waitUntil(
        [&] {
          auto list = json::parseValue(httpDo(first.port, "GET", "/api/printers/status").body);
          if (!list || !list->is_array()) return false;
          for (const auto& s : list->as_array()) {
            if (s.at("printerId") == kitchen.printerID().c_str()) return s.at("state") == "paper-out";
          }
          return false;
        },
        20s))
        << first.child->stderrText();
    auto connected =
        httpDo(first.port, "POST", "/api/sse/connect", {{"Content-Type", "application/json"}},
               R"({"apiKey":")" + platform.apiKey() + R"(","businessId":")" + platform.businessId() + R"("})");
    ASSERT_EQ(connected.status, 200) << connected.body;
    // The route to the backup is on the disk before the backup is dialled.
    ASSERT_TRUE(waitUntil(
        [&] {
          std::ifstream in(journalPath);
          std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          return text.find("\"op\":\"route\"") != std::string::npos;
        },
        20s))
        << first.child->stderrText();
    first.child->signal(SIGKILL);
    ASSERT_TRUE(first.child->wait(10s));
  }

  // Both printers are fine now: a restart that forgot the route would print in the
  // kitchen; it prints on the backup only, once, marked as standing in.
  kitchen.setStatusAnswers({{1, "\x12"}, {2, "\x12"}, {4, "\x12"}});
  bar.reset();
  auto barBack = reopenOn(barPort);
  ASSERT_TRUE(barBack) << "port " << barPort << " could not be taken again";

  ChildAgent second(store.dir.path(), proxy.port());
  ASSERT_NE(second.port, 0) << second.child->stderrText();
  EXPECT_EQ(finalState(second.port, "o-1", 30s), "printed");
  ASSERT_TRUE(barBack->waitForJobs(1, 10s));
  EXPECT_EQ(barBack->jobs().size(), 1u);
  EXPECT_EQ(jobsWith(barBack->jobs(), "BACKUP FOR Kitchen"), 1u);
  EXPECT_EQ(jobsWith(kitchen.jobs(), "Burger"), 0u) << "nothing of the ticket in the kitchen";
  auto prints = orders(second.port)["o-1"].at("prints").as_array();
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].at("printerId"), kitchen.printerID().c_str());
  EXPECT_EQ(prints[0].at("via"), barBack->printerID().c_str());
  second.child->signal(SIGTERM);
  EXPECT_TRUE(second.child->wait(20s));
}

TEST_F(FaultMatrix, AStopDuringARetryWaitPrintsOnceAtTheNextStart) {
  // The kitchen printer is off when order 1 comes: the first attempt is refused, and the
  // agent is stopped (a service restart, a reboot) while it waits to try again.
  auto refusing = std::make_unique<PrinterListener>(PrinterListener::Mode::Refuse);
  const std::uint16_t kitchenPort = refusing->port();
  PrinterListener proxy;
  store.addPrinter(refusing->printerID(), {"staff"});
  storeCredentials();
  {
    order::OrderStore journal(store.dir.file(order::kJournalFileName));
    journal.queued(test::orderFrom(orderWithDish("o-1", 1, "Dish-1")));
  }
  {
    // The queued order may start before the server listens: wait for the retry only.
    ChildAgent first(store.dir.path(), proxy.port(), 0, /*waitListening=*/false);
    ASSERT_TRUE(first.child->waitForStderrLine("before retry attempt 2", 20s)) << first.child->stderrText();
    first.child->signal(SIGTERM);
    EXPECT_EQ(first.child->wait(20s), 0);
    const std::string said = first.child->stderrText();
    EXPECT_THAT(said, HasSubstr("Printing of order 1 stopped by shutdown; it continues at the next start"));
    EXPECT_THAT(said, ::testing::Not(HasSubstr("Failed to print to")));
  }

  // The printer is on again, on the same address: the next start prints the ticket once.
  refusing.reset();
  auto kitchen = reopenOn(kitchenPort);
  ASSERT_TRUE(kitchen) << "port " << kitchenPort << " could not be taken again";
  ChildAgent second(store.dir.path(), proxy.port());
  ASSERT_NE(second.port, 0) << second.child->stderrText();
  EXPECT_EQ(finalState(second.port, "o-1", 30s), "printed");
  const auto print = orders(second.port).at("o-1").at("prints").as_array().at(0).as_object();
  EXPECT_EQ(print.at("state"), "printed");
  EXPECT_EQ(print.at("error"), "");
  ASSERT_TRUE(kitchen->waitForJobs(1, 10s));
  EXPECT_EQ(jobsWith(kitchen->jobs(), "Dish-1"), 1u);
  second.child->signal(SIGTERM);
  EXPECT_TRUE(second.child->wait(20s));
}

TEST_F(FaultMatrix, ASecondAgentOnTheSameDirectoryIsRefusedAndTheFirstKeepsItsJournal) {
  PrinterListener kitchen;
  PrinterListener proxy;
  store.addPrinter(kitchen.printerID(), {"staff"});
  storeCredentials();
  const std::string journalPath = store.dir.file(order::kJournalFileName);
  {
    order::OrderStore journal(journalPath);
    journal.queued(test::orderFrom(orderWithDish("o-1", 1, "Dish-1")));
  }
  // What an earlier agent killed in the middle of writing left behind.
  std::ofstream(store.dir.file(".print_journal.log.tmp-Ab12Cd")) << "half a journal";
  std::ofstream(store.dir.file(".printers.json.tmp-Ef34Gh")) << "[{";

  ChildAgent first(store.dir.path(), proxy.port());
  ASSERT_NE(first.port, 0) << first.child->stderrText();
  EXPECT_EQ(finalState(first.port, "o-1", 30s), "printed");
  EXPECT_FALSE(std::filesystem::exists(store.dir.file(".print_journal.log.tmp-Ab12Cd")));
  EXPECT_FALSE(std::filesystem::exists(store.dir.file(".printers.json.tmp-Ef34Gh")));
  EXPECT_THAT(first.child->stderrSoFar(), HasSubstr("Removed 2 temporary files left by an interrupted write"));
  struct stat before {};
  ASSERT_EQ(::stat(journalPath.c_str(), &before), 0);

  const std::string refusal = "another Brivex Printer agent is using " + store.dir.path() + " (process " +
                              std::to_string(first.child->pid()) + ")";
  for (const std::uint16_t port : {std::uint16_t{0}, first.port}) {
    SCOPED_TRACE(port == 0 ? "another port" : "the same port");
    ChildAgent second(store.dir.path(), proxy.port(), port, /*waitListening=*/false);
    EXPECT_EQ(second.child->wait(20s), 1);
    EXPECT_THAT(second.child->stderrText(), HasSubstr(refusal));
    EXPECT_THAT(second.child->stderrText(), ::testing::Not(HasSubstr("HTTP server listening")));
  }
  // What takes no lock still works beside it.
  {
    test::ChildProcess version(test::agentBinary(), {"-version", "-config-dir=" + store.dir.path()});
    EXPECT_EQ(version.wait(20s), 0);
    EXPECT_THAT(version.stdoutText(), HasSubstr("Brivex Printer v"));
  }
  // The journal is still the file the first agent writes to.
  struct stat after {};
  ASSERT_EQ(::stat(journalPath.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // What the first agent does now still reaches the disk: a reprint, then a crash.
  EXPECT_EQ(httpDo(first.port, "POST", "/api/orders/o-1/reprint").status, 200);
  ASSERT_TRUE(kitchen.waitForJobs(2, 20s));
  EXPECT_EQ(finalState(first.port, "o-1"), "printed");
  first.child->signal(SIGKILL);
  ASSERT_TRUE(first.child->wait(10s));
  auto journal = readFile(journalPath);
  ASSERT_TRUE(journal);
  EXPECT_THAT(*journal, HasSubstr("\"op\":\"reprint\""));
  EXPECT_EQ(jobsWith(kitchen.jobs(), "Dish-1"), 2u) << "printed by the first agent, once per pass";

  // With the first one gone, an agent may start on the directory again.
  ChildAgent third(store.dir.path(), proxy.port());
  ASSERT_NE(third.port, 0) << third.child->stderrText();
  EXPECT_EQ(stateOf(third.port, "o-1"), "printed");
  third.child->signal(SIGTERM);
  EXPECT_TRUE(third.child->wait(20s));
  EXPECT_EQ(kitchen.jobs().size(), 2u);
}

}  // namespace
}  // namespace brivex::test
