#include "agent/agent.hpp"

#include <filesystem>

#include "common/logger.hpp"
#include "common/path_text.hpp"
#include "config/config_service.hpp"

namespace brivex::agent {

Agent::Agent(AgentConfig config, config::Service& configService) : configService_(configService) {
  if (config.processorOptions.journalPath.empty()) {
    // The journal lives beside the configuration it prints with.
    config.processorOptions.journalPath =
        utf8FromPath(pathFromUtf8(configService_.ConfigDir()) / order::kJournalFileName);
  }
  // The server takes the base URL as built; only the stream client trims its slash.
  sseClient_ = sse::NewClient(config.server.APIBaseURL, config.streamOptions);
  printerService_ = std::make_unique<printer::Service>(config.printerOptions);
  orderProcessor_ = order::NewProcessor(*sseClient_, *printerService_, configService_, config.processorOptions);
  api::ServerConfig serverConfig{std::move(config.server), &configService_, sseClient_.get(), printerService_.get(),
                                 orderProcessor_.get()};
  server_ = api::Server::NewServer(std::move(serverConfig));
}

Agent::~Agent() {
  stopAndWait();
  // Members go in reverse order: the server (which reads the processor's events) first.
}

void Agent::startServerTask() {
  std::lock_guard lock(tasksMu_);
  if (serverTask_.joinable()) return;
  // The status of the active printers is watched from the start, whether orders come in
  // or not; the configuration is read again on each round, so a printer added later is
  // watched too.
  printerService_->StartStatusWatch([this] {
    std::vector<std::string> ids;
    if (auto active = configService_.GetActivePrinterConfigs()) {
      for (const auto& c : *active) ids.push_back(c.PrinterID);
    }
    return ids;
  });
  serverTask_ = std::thread([this] {
    logPrintf("HTTP server starting on port %lld", static_cast<long long>(server_->Port()));
    auto result = server_->Start();
    // The closed-server error is how a requested shutdown ends serving, not a failure.
    if (!result && !result.error().is(errc::server_closed)) {
      logPrintf("HTTP server error: %s", result.error().message().c_str());
    }
  });
}

void Agent::startProcessorTask() {
  std::lock_guard lock(tasksMu_);
  if (processorTask_.joinable()) return;
  processorTask_ = std::thread([this] { orderProcessor_->Start(); });
}

void Agent::startAutoConnectTask() {
  std::lock_guard lock(tasksMu_);
  if (autoConnectTask_.joinable()) return;
  autoConnectTask_ = std::thread([this] {
    auto stored = configService_.LoadApiConfig();
    if (!stored || !*stored) return;
    logPrintf("Auto-connecting to SSE...");
    orderProcessor_->Start();
  });
}

void Agent::stop() {
  {
    // A start still in flight must not outlive the stop that follows it.
    std::lock_guard lock(tasksMu_);
    if (autoConnectTask_.joinable()) autoConnectTask_.join();
    if (processorTask_.joinable()) processorTask_.join();
  }
  // For good: a connect request still handled during the server's grace period must
  // not start a run whose orders would die with the process.
  orderProcessor_->Shutdown();
  printerService_->StopStatusWatch();
  server_->Shutdown();
}

void Agent::stopAndWait() {
  stop();
  joinTasks();
}

void Agent::joinTasks() {
  std::lock_guard lock(tasksMu_);
  for (auto* t : {&serverTask_, &processorTask_, &autoConnectTask_}) {
    if (t->joinable()) t->join();
  }
}

void Agent::runConsole(const std::function<void()>& waitForStop) {
  startServerTask();
  startAutoConnectTask();
  waitForStop();
  logPrintf("Shutting down...");
  stopAndWait();
}

}  // namespace brivex::agent
