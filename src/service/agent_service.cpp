#include "service/agent_service.hpp"

#include <thread>

#include "common/logger.hpp"

namespace brivex::service {

AgentService::AgentService(ServiceHooks hooks, AgentServiceOptions options)
    : hooks_(std::move(hooks)), options_(std::move(options)) {}

ExitCode AgentService::Execute(Channel<ChangeRequest>& requests, const std::function<void(const Status&)>& changes) {
  // No control is taken before running is reported, so a stop cannot arrive while the
  // components are still being started.
  changes(Status{State::StartPending, false});
  if (options_.startupWait.count() > 0) {
    logPrintf("Waiting for system initialization (%lld seconds)...",
              static_cast<long long>(options_.startupWait.count()));
    if (options_.sleep) {
      options_.sleep(options_.startupWait);
    } else {
      std::this_thread::sleep_for(options_.startupWait);
    }
  }
  hooks_.startServer();
  // Unlike the console run, the processor starts even without stored credentials: it
  // says so itself, and the UI can connect later.
  logPrintf("Order processor starting...");
  hooks_.startProcessor();
  changes(Status{State::Running, true});

  while (auto request = requests.receive()) {
    switch (request->control) {
      case Control::Interrogate:
        changes(request->currentStatus);
        break;
      case Control::Stop:
      case Control::Shutdown:
        changes(Status{State::StopPending, false});
        hooks_.stop();
        return ExitCode{};
      case Control::Other:
        break;
    }
  }
  return ExitCode{};
}

}  // namespace brivex::service
