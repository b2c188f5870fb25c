// The service layer on Linux: systemd. The unit file is the registration, systemctl
// enables and disables it, and the service run reports through the notification
// socket; stop requests arrive as SIGTERM.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/file_util.hpp"
#include "common/logger.hpp"
#include "host/termination_signal.hpp"
#include "service/agent_service.hpp"
#include "service/notify_socket.hpp"
#include "service/service_host.hpp"
#include "service/system_command.hpp"
#include "service/systemd_unit.hpp"

namespace brivex::service {

namespace {

Result<std::string> executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return fail(Error::wrap("readlink /proc/self/exe", Error::fromErrno()));
  if (static_cast<std::size_t>(n) == sizeof buffer) return fail("readlink /proc/self/exe: path too long");
  return std::string(buffer, static_cast<std::size_t>(n));
}

// What reaching the service manager with full rights is on Windows: a unit directory
// that this process may write to. Without root rights this fails before anything
// is touched.
Result<void> checkUnitDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(Error::wrap("unit directory " + dir, Error::fromErrno()));
  if (!S_ISDIR(st.st_mode)) {
    return fail(
        Error::wrap("unit directory " + dir, Error::fromCode(std::make_error_code(std::errc::not_a_directory))));
  }
  if (::access(dir.c_str(), W_OK) != 0) return fail(Error::wrap("unit directory " + dir, Error::fromErrno()));
  return {};
}

std::string unitPath(const SystemdSettings& settings) {
  return (std::filesystem::path(settings.unitDir) / UnitName).string();
}

Result<void> systemctl(const SystemdSettings& settings, std::vector<std::string> args) {
  return runSystemCommand(settings.systemctl, args);
}

}  // namespace

// systemd starts a system service as a child of PID 1 and names the run in
// INVOCATION_ID; a process started from a shell or a desktop session has a
// different parent even when it inherited that variable.
bool isRunningFromConsole() {
  const char* invocation = std::getenv("INVOCATION_ID");
  if (invocation == nullptr || *invocation == '\0') return true;
  return ::getppid() != 1;
}

Result<void> installService() {
  auto exe = executablePath();
  if (!exe) return fail(Error::wrap("failed to get executable path", exe.error()));
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*exe, ec);
  if (ec) return fail(Error::wrap("failed to get absolute path", Error::fromCode(ec)));

  SystemdSettings settings = SystemdSettings::fromEnvironment();
  if (auto reached = checkUnitDir(settings.unitDir); !reached) {
    return fail(Error::wrap("failed to connect to service manager", reached.error()));
  }
  std::string unit = unitPath(settings);
  struct stat st {};
  // A second registration beside the package's would start a second agent on the
  // same port and state directory.
  if (::lstat(std::string(PackageUnitPath).c_str(), &st) == 0) {
    return fail("service " + std::string(ServiceName) + " already exists: installed by the brivex-printer package (" +
                std::string(PackageUnitPath) + "); manage it with systemctl, or remove the package first");
  }
  if (::lstat(unit.c_str(), &st) == 0) return fail("service " + std::string(ServiceName) + " already exists");

  auto text = systemdUnit(absolute.string());
  if (!text) return fail(Error::wrap("failed to create service", text.error()));
  if (auto written = writeFileAtomic(unit, *text, kPublicFileMode); !written) {
    return fail(Error::wrap("failed to create service", written.error()));
  }
  // Registration is all or nothing: a unit that systemd did not take leaves no file
  // behind, so the next -install does not find a half-made service "already there".
  auto registered = systemctl(settings, {"daemon-reload"});
  if (registered) registered = systemctl(settings, {"enable", std::string(UnitName)});
  if (!registered) {
    ::unlink(unit.c_str());
    (void)systemctl(settings, {"daemon-reload"});
    return fail(Error::wrap("failed to create service", registered.error()));
  }
  return {};
}

Result<void> uninstallService() {
  SystemdSettings settings = SystemdSettings::fromEnvironment();
  if (auto reached = checkUnitDir(settings.unitDir); !reached) {
    return fail(Error::wrap("failed to connect to service manager", reached.error()));
  }
  std::string unit = unitPath(settings);
  struct stat st {};
  if (::lstat(unit.c_str(), &st) != 0) {
    Error cause = Error::wrap("unit " + unit, Error::fromErrno());
    return fail(Error::wrap("service " + std::string(ServiceName) + " not installed", std::move(cause)));
  }
  // A running agent would go on without its unit until the next boot; stop it first. A
  // systemd that cannot stop it (not running, in a container) does not block removal.
  if (auto stopped = systemctl(settings, {"stop", std::string(UnitName)}); !stopped) {
    logPrintf("Warning: failed to stop service: %s", stopped.error().message().c_str());
  }
  if (auto disabled = systemctl(settings, {"disable", std::string(UnitName)}); !disabled) {
    return fail(Error::wrap("failed to delete service", disabled.error()));
  }
  if (::unlink(unit.c_str()) != 0) {
    Error cause = Error::wrap("remove " + unit, Error::fromErrno());
    return fail(Error::wrap("failed to delete service", std::move(cause)));
  }
  // The registration is gone with the file; systemd forgetting the loaded unit is tidy-up.
  if (auto reloaded = systemctl(settings, {"daemon-reload"}); !reloaded) {
    logPrintf("Warning: failed to reload systemd: %s", reloaded.error().message().c_str());
  }
  return {};
}

Result<void> runService(const ServiceHooks& hooks) {
  if (isRunningFromConsole()) return fail("the process was not started by systemd as a system service");
  NotifySocket notifier = NotifySocket::fromEnvironment();
  auto report = [&notifier](const Status& status) {
    const char* state = status.state == State::Running       ? "READY=1"
                        : status.state == State::StopPending ? "STOPPING=1"
                                                             : nullptr;
    if (state == nullptr) return;
    if (auto sent = notifier.notify(state); !sent) {
      logPrintf("Warning: failed to notify systemd: %s", sent.error().message().c_str());
    }
  };

  // systemctl stop, and the system's shutdown, send SIGTERM. The handler returns only
  // after a stop request, so this task has always ended by then.
  Channel<ChangeRequest> requests(1);
  std::thread stopRequests([&requests] {
    host::waitForTerminationSignal();
    requests.trySend(ChangeRequest{Control::Stop, Status{State::Running, true}});
  });
  AgentService(hooks).Execute(requests, report);
  stopRequests.join();
  return {};
}

}  // namespace brivex::service
