// Process entry: command line, version output, service registration, logging,
// configuration store; then the components are assembled and run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent/web_ui.hpp"
#include "common/build_info.hpp"
#include "common/file_util.hpp"
#include "common/logger.hpp"
#include "common/path_text.hpp"
#include "common/rotating_file_writer.hpp"
#include "config/config_service.hpp"
#include "host/command_line.hpp"
#include "host/file_limit.hpp"
#include "host/instance_lock.hpp"
#include "host/process_arguments.hpp"
#include "host/termination_signal.hpp"
#include "order/journal_file.hpp"
#include "service/service_host.hpp"

namespace {

using namespace brivex;

// ---- assembly and run (components and console/service run) ----
// Builds the components and runs them: in service mode (`serviceMode`) through
// service::runService, otherwise in the console until SIGINT/SIGTERM. Returns the exit status.
int runAgent(const host::Options& options, config::Service& configService, bool serviceMode) {
  agent::AgentConfig config;
  config.server.Port = options.port;
  config.server.ListenAddress = options.listen;
  config.server.APIBaseURL = std::string(build::APIBaseURL);
  config.server.Version = std::string(build::Version);
  config.server.UpdateURL = std::string(build::UpdateURL);
  config.server.WebFS = &agent::embeddedWebFS();
  config.processorOptions.router.retryDelay = std::chrono::milliseconds(build::PrintRetryDelayMs);
  // Descriptors: as many as the system allows us, and a connection cap well below them.
  config.server.Options.http.maxConnections =
      host::connectionCapFor(host::raiseOpenFileLimit(), config.server.Options.http.maxConnections);
  agent::Agent agent(std::move(config), configService);

  if (serviceMode) {
    service::ServiceHooks hooks;
    hooks.startServer = [&agent] { agent.startServerTask(); };
    hooks.startProcessor = [&agent] { agent.startProcessorTask(); };
    // Every task ends before the service reports stopped: an installer removes the files
    // as soon as it reads that, and a process still running keeps its executable locked.
    hooks.stop = [&agent] { agent.stopAndWait(); };
    if (auto r = service::runService(hooks); !r) logFatalf("Failed to run service: %s", r.error().message().c_str());
    return 0;
  }
  agent.runConsole(host::waitForTerminationSignal);
  return 0;
}
// ---- end of assembly and run ----

void printSetting(const char* label, std::string_view value) {
  std::printf("%s%.*s\n", label, static_cast<int>(value.size()), value.data());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: a stop request during start-up waits for the console run.
  host::blockTerminationSignals();
  std::vector<std::string> args = host::processArguments(argc, argv);
  std::string program = args.empty() ? "brivex-printer" : args.front();
  if (!args.empty()) args.erase(args.begin());
  host::ParseOutcome parsed = host::parseCommandLine(args, program);
  if (parsed.action != host::ParseOutcome::Action::Run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.action == host::ParseOutcome::Action::Help ? 0 : 2;
  }
  const host::Options& options = parsed.options;

  if (options.version) {
    printSetting("Brivex Printer v", build::Version);
    printSetting("Build Time: ", build::BuildTime);
    printSetting("Environment: ", build::BuildEnv);
    printSetting("API Base URL: ", build::APIBaseURL);
    return 0;
  }
  if (options.install) {
    if (auto r = service::installService(); !r) logFatalf("Failed to install service: %s", r.error().message().c_str());
    std::printf("Service installed successfully\n");
    return 0;
  }
  if (options.uninstall) {
    if (auto r = service::uninstallService(); !r) {
      logFatalf("Failed to uninstall service: %s", r.error().message().c_str());
    }
    std::printf("Service uninstalled successfully\n");
    return 0;
  }

  // Under the service manager nobody reads standard error: log to main.log instead.
  bool serviceMode = !options.console && !service::isRunningFromConsole();
  if (serviceMode) {
    std::string cfgDir = options.configDir.empty() ? config::GetDefaultConfigDir() : options.configDir;
    if (auto made = makeDirectories(cfgDir, kPublicDirectoryMode); !made) {
      logPrintf("Failed to create config directory for logs: %s", made.error().message().c_str());
    }
    RotatingFileWriter::Settings settings;
    settings.path = utf8FromPath(pathFromUtf8(cfgDir) / "main.log");
    Logger::setSink(std::make_shared<RotatingFileWriter>(std::move(settings)));
  }

  logPrintf("Starting Brivex Printer v%.*s (%.*s)", static_cast<int>(build::Version.size()), build::Version.data(),
            static_cast<int>(build::BuildEnv.size()), build::BuildEnv.data());

  auto configService = config::Service::NewService(options.configDir);
  if (!configService) logFatalf("Failed to initialize config service: %s", configService.error().message().c_str());
  // One agent per configuration directory, taken before the journal is read or anything
  // connects: a second one would print every order again.
  const std::string& configDir = (*configService)->ConfigDir();
  auto instanceLock = host::InstanceLock::acquire(configDir);
  if (!instanceLock) {
    if (instanceLock.error().is(std::errc::device_or_resource_busy)) {
      logFatalf("%s", instanceLock.error().message().c_str());
    }
    logPrintf("Cannot lock the configuration directory (a second agent on it would go unnoticed): %s",
              instanceLock.error().message().c_str());
  }
  // Nobody else writes here now: what a killed write left behind can go.
  if (auto removed = removeStaleTempFiles(configDir, {order::kJournalFileName, config::kPrinterConfigFileName,
                                                      config::kApiConfigFileName, config::kAppSettingsFileName});
      removed > 0) {
    logPrintf("Removed %zu temporary files left by an interrupted write", removed);
  }
  return runAgent(options, **configService, serviceMode);
}
