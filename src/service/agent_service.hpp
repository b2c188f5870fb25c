#pragma once
// The service handler shared by every service backend: what the agent does when the
// service manager starts it and when it asks it to stop. A backend turns its service
// manager's control requests into `ChangeRequest`s and each `Status` into the manager's
// own report (SetServiceStatus on Windows, sd_notify on Linux).
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/channel.hpp"
#include "service/service_host.hpp"

namespace brivex::service {

/// A service state as the service manager sees it.
enum class State { Stopped, StartPending, StopPending, Running };

/// One status report: the state and whether stop and shutdown requests are taken.
struct Status {
  State state = State::Stopped;
  bool acceptsStop = false;
  bool operator==(const Status&) const = default;
};

/// What the service manager asks of the running service.
enum class Control { Stop, Shutdown, Interrogate, Other };

/// One request from the service manager, with the status it last saw reported.
struct ChangeRequest {
  Control control = Control::Other;
  Status currentStatus;
};

/// How the handler ended: the exit code and whether it is service-specific.
struct ExitCode {
  bool serviceSpecific = false;
  std::uint32_t code = 0;
};

/// Settings of the handler.
struct AgentServiceOptions {
  /// Time given to the system to come up before anything starts (Windows starts the
  /// service before the network is up; systemd orders the unit after it, so zero there).
  std::chrono::seconds startupWait{0};
  /// How the handler waits; null waits on the real clock. Tests pass their own.
  std::function<void(std::chrono::seconds)> sleep;
};

/// The service handler ("agentService"): brings the server and the order processor up
/// and takes them down in order, reporting each step to the service manager.
class AgentService {
 public:
  explicit AgentService(ServiceHooks hooks, AgentServiceOptions options = {});

  /// Runs the service from start to stop on the calling task:
  /// reports start pending; after `startupWait` (logged as "Waiting for system
  /// initialization (30 seconds)..." when not zero) starts the server, logs "Order
  /// processor starting..." and starts the processor, whether or not credentials are
  /// stored; reports running, taking stop and shutdown. Then takes requests one at a
  /// time: interrogate sends back the request's current status; stop or shutdown
  /// reports stop pending, calls `stop` (processor, then server) and returns; others are
  /// ignored. Also returns, without stopping anything, once `requests` is closed and
  /// empty. Returns exit code 0, not service-specific.
  ExitCode Execute(Channel<ChangeRequest>& requests, const std::function<void(const Status&)>& changes);

 private:
  ServiceHooks hooks_;
  AgentServiceOptions options_;
};

}  // namespace brivex::service
