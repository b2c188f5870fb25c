// Process entry: command line, logging, configuration store, then assembly and run.
#include <cstdio>
#include <string>
#include <vector>

#include "common/build_info.hpp"
#include "common/logger.hpp"
#include "config/config_service.hpp"
#include "host/command_line.hpp"

namespace {

using namespace brivex;

// ---- assembly and run (components and console/service run) ----
int runAgent(const host::Options& options, config::Service& configService) {
  (void)options;
  (void)configService;
  return 0;
}
// ---- end of assembly and run ----

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  host::ParseOutcome parsed = host::parseCommandLine(args);
  if (parsed.action == host::ParseOutcome::Action::Help) {
    std::fputs(parsed.message.c_str(), stderr);
    return 0;
  }
  if (parsed.action == host::ParseOutcome::Action::Error) {
    std::fputs(parsed.message.c_str(), stderr);
    return 2;
  }
  const host::Options& options = parsed.options;
  if (options.version) {
    std::printf("Brivex Printer v%.*s\n", static_cast<int>(build::Version.size()), build::Version.data());
    return 0;
  }
  auto configService = config::Service::NewService(options.configDir);
  if (!configService) logFatalf("Failed to initialize config service: %s", configService.error().message().c_str());
  return runAgent(options, **configService);
}
