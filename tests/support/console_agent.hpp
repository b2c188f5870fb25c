#pragma once
// The whole agent in this process, assembled as the entry point does and run as the
// console run (HTTP task, automatic connection) on a thread of its own; `stop` plays the
// interrupt and waits for the run to end:
//
//   test::ConsoleAgent run(platform.baseURL(), *store.service);
//   ASSERT_NE(run.port, 0);
//   httpDo(run.port, "GET", "/api/version");
//
// Defaults: a port the system picks, version 2.2.7, the update check on the platform's
// address, the embedded UI, and a fake spooler that accepts every print. `adjust` changes
// the configuration before the agent is built.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent/agent.hpp"
#include "agent/web_ui.hpp"
#include "config/config_service.hpp"
#include "support/fake_spooler.hpp"

namespace brivex::test {

struct ConsoleAgent {
  ConsoleAgent(const std::string& baseURL, config::Service& store,
               const std::function<void(agent::AgentConfig&)>& adjust = {}) {
    agent::AgentConfig cfg;
    cfg.server.Port = 0;
    cfg.server.APIBaseURL = baseURL;
    cfg.server.Version = "2.2.7";
    cfg.server.UpdateURL = baseURL + "/version.json";
    cfg.server.WebFS = &agent::embeddedWebFS();
    cfg.printerOptions.Spooler = spooler.acceptPrints().spooler();
    if (adjust) adjust(cfg);
    agent = std::make_unique<agent::Agent>(std::move(cfg), store);
    thread = std::thread([this] { agent->runConsole([this] { stopSignal.get_future().wait(); }); });
    port = agent->server().WaitListening(std::chrono::seconds(10));
  }
  ~ConsoleAgent() { stop(); }
  ConsoleAgent(const ConsoleAgent&) = delete;
  ConsoleAgent& operator=(const ConsoleAgent&) = delete;

  /// Ends the console run as an interrupt does, and waits for it.
  void stop() {
    if (!thread.joinable()) return;
    stopSignal.set_value();
    thread.join();
  }

  FakeSpooler spooler;
  std::unique_ptr<agent::Agent> agent;
  std::promise<void> stopSignal;
  std::thread thread;
  std::uint16_t port = 0;
};

}  // namespace brivex::test
