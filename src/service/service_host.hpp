#pragma once
// The agent as a system service: registration with the system's service manager and
// the run under it. One backend per system (systemd on Linux, the Service Control
// Manager on Windows) provides these operations with the same names and results; the
// handler sequence they drive is shared (agent_service.hpp).
#include <functional>
#include <string_view>

#include "common/error.hpp"

namespace brivex::service {

/// The service's name in the service manager and in messages ("service BrivexPrinter
/// already exists").
inline constexpr std::string_view ServiceName = "BrivexPrinter";

/// Whether the process runs in an interactive session rather than under the system's
/// service manager. True also when the platform cannot tell; false only when it is sure
/// the service manager started the process (on Linux: started by systemd as a system
/// service; on Windows: a child of the system's services.exe, or else a token with the
/// service group before the interactive one).
bool isRunningFromConsole();

/// Registers the agent (this executable, by absolute path, without arguments) as the
/// system service `ServiceName`, started with the machine but not started now. Errors:
/// "failed to get executable path: ...", "failed to get absolute path: ...", "failed to
/// connect to service manager: ..." (no rights), "service BrivexPrinter already exists"
/// (the registration is left as it is; on Linux also while the Debian package's unit is
/// installed, said in the message), "failed to create service: ..." (nothing is left
/// registered).
Result<void> installService();

/// Removes the registration. Errors: "failed to connect to service manager: ...",
/// "service BrivexPrinter not installed: <cause>", "failed to delete service: ...".
Result<void> uninstallService();

/// What the service handler starts and stops; each is called on the handler's task.
struct ServiceHooks {
  std::function<void()> startServer;     // returns once the server task is started
  std::function<void()> startProcessor;  // returns once the processor task is started
  std::function<void()> stop;            // stops the processor, then the server; returns once both ended
};

/// Runs the agent under the service manager: the shared handler sequence
/// (`AgentService::Execute`) with this system's status reports and stop requests.
/// Returns once the service has stopped in order. An error, with nothing started, when
/// the process was not started by the service manager or the dispatcher cannot run.
Result<void> runService(const ServiceHooks& hooks);

}  // namespace brivex::service
