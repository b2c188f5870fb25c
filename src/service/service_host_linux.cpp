#include <unistd.h>

#include <cstdlib>

#include "service/service_host.hpp"

namespace brivex::service {

namespace {
Error notAvailable() { return Error("the system service integration is not available in this build"); }
}  // namespace

// systemd starts a system service as a child of PID 1 and names the run in
// INVOCATION_ID; a process started from a shell or a desktop session has a
// different parent even when it inherited that variable.
bool isRunningFromConsole() {
  const char* invocation = std::getenv("INVOCATION_ID");
  if (invocation == nullptr || *invocation == '\0') return true;
  return ::getppid() != 1;
}

Result<void> installService() { return fail(notAvailable()); }

Result<void> uninstallService() { return fail(notAvailable()); }

Result<void> runService(const ServiceHooks&) { return fail(notAvailable()); }

}  // namespace brivex::service
