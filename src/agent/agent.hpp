#pragma once
// The whole agent: one stream client, one printer service, one order processor and one
// local server, wired together, and the console run that drives them.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/server.hpp"
#include "order/processor.hpp"
#include "printer/printer_service.hpp"
#include "sse/client.hpp"

namespace brivex::config {
class Service;
}

namespace brivex::agent {

/// What the agent is built from: the local server's settings (the command line's port
/// and listen address, the build settings, the embedded UI, its limits) and the other
/// components' settings (production defaults).
struct AgentConfig {
  /// The stream client reads the platform at the same `APIBaseURL`.
  api::ServerSettings server;
  sse::ClientOptions streamOptions;
  printer::ServiceOptions printerOptions;
  order::ProcessorOptions processorOptions;
};

/// The assembled agent. Components are built in dependency order and destroyed in the
/// reverse order; none is freed while the agent runs.
class Agent {
 public:
  Agent(AgentConfig config, config::Service& configService);
  /// Stops whatever still runs and joins the tasks.
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  /// Starts the HTTP task: logs "HTTP server starting on port %d", serves, and logs
  /// "HTTP server error: %v" should serving fail.
  void startServerTask();
  /// Starts the processor on a task of its own.
  void startProcessorTask();
  /// Starts the auto-connect task: the processor is started when credentials are stored.
  void startAutoConnectTask();
  /// Stops the processor for good (later starts do nothing), then shuts the server down.
  void stop();
  /// `stop`, then returns once every task has ended: nothing of the agent runs after it.
  void stopAndWait();

  /// Console run: the HTTP and auto-connect tasks, then `waitForStop`, then
  /// "Shutting down..." and `stop`. Returns once the HTTP task has ended.
  void runConsole(const std::function<void()>& waitForStop);

  sse::Client& sseClient() { return *sseClient_; }
  printer::Service& printerService() { return *printerService_; }
  order::Processor& orderProcessor() { return *orderProcessor_; }
  api::Server& server() { return *server_; }

 private:
  void joinTasks();

  config::Service& configService_;
  std::unique_ptr<sse::Client> sseClient_;
  std::unique_ptr<printer::Service> printerService_;
  std::unique_ptr<order::Processor> orderProcessor_;
  std::unique_ptr<api::Server> server_;
  std::mutex tasksMu_;
  std::thread serverTask_;
  std::thread processorTask_;
  std::thread autoConnectTask_;
};

}  // namespace brivex::agent
