#pragma once
#include <functional>

#include "common/error.hpp"

namespace brivex::service {

/// Whether the process runs in an interactive session rather than under the system's
/// service manager. True also when the platform cannot tell; false only when it is sure
/// the service manager started the process (on Linux: started by systemd as a system
/// service).
bool isRunningFromConsole();

/// Registers the agent as a system service "BrivexPrinter".
Result<void> installService();

/// Removes the registration.
Result<void> uninstallService();

/// What the service handler starts and stops; each is called on the handler's task.
struct ServiceHooks {
  std::function<void()> startServer;     // returns once the server task is started
  std::function<void()> startProcessor;  // returns once the processor task is started
  std::function<void()> stop;            // stops the processor, then the server
};

/// Runs the agent under the service manager until it is told to stop. An error when the
/// process was not started by the service manager or the dispatcher cannot run.
Result<void> runService(const ServiceHooks& hooks);

}  // namespace brivex::service
