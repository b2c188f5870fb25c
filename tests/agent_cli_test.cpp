#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "common/build_info.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace brivex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
namespace fs = std::filesystem;

std::string agent() { return test::agentBinary(); }

TEST(AgentCommandLine, VersionWinsOverInstallAndUninstall) {
  ChildProcess child(agent(), {"-uninstall", "--install", "-version"});
  ASSERT_EQ(child.wait(10s), 0);
  // The build time is stamped when the build is configured, so an executable rebuilt
  // after this test was compiled may carry a later one: check its form, not its value.
  std::string out = child.stdoutText();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(out, m,
                       std::regex("Brivex Printer v(.*)\nBuild Time: (\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z)\n"
                                  "Environment: (.*)\nAPI Base URL: (.*)\n")))
      << out;
  EXPECT_EQ(m[1], std::string(build::Version));
  EXPECT_EQ(m[3], std::string(build::BuildEnv));
  EXPECT_EQ(m[4], std::string(build::APIBaseURL));
  EXPECT_EQ(child.stderrText(), "");
}

TEST(AgentCommandLine, ExitStatusesForHelpAndBadFlags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stderrStart;
  } cases[] = {
      {{"-h"}, 0, "Usage of "},
      {{"--help"}, 0, "Usage of "},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"-port=x"}, 2, "invalid value \"x\" for flag -port: parse error\nUsage of "},
      {{"-console=maybe"}, 2, "invalid boolean value \"maybe\" for -console: parse error\nUsage of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ChildProcess child(agent(), c.args);
    ASSERT_EQ(child.wait(10s), c.status);
    std::string err = child.stderrText();
    EXPECT_TRUE(err.starts_with(c.stderrStart)) << err;
    EXPECT_NE(err.find("HTTP server port (default 9700)"), std::string::npos) << err;
    EXPECT_EQ(child.stdoutText(), "");
  }
}

TEST(AgentCommandLine, ServiceRegistrationFailureIsFatal) {
  // A service manager that cannot be reached (here: a unit directory that does not
  // exist, so the machine's own systemd is never touched) is reported with status 1.
  const std::vector<std::string> noServiceManager = {"BRIVEX_SYSTEMD_UNIT_DIR=/nonexistent/brivex-units",
                                                     "BRIVEX_SYSTEMCTL=/nonexistent/systemctl"};
  ChildProcess install(agent(), {"-install"}, noServiceManager);
  ASSERT_EQ(install.wait(10s), 1);
  EXPECT_NE(install.stderrText().find("Failed to install service: failed to connect to service manager: "),
            std::string::npos);
  ChildProcess uninstall(agent(), {"-uninstall"}, noServiceManager);
  ASSERT_EQ(uninstall.wait(10s), 1);
  EXPECT_NE(uninstall.stderrText().find("Failed to uninstall service: "), std::string::npos);
}

TEST(AgentCommandLine, ConsoleModeLogsBannerAndStopsCleanlyEvenDuringStartUp) {
  test::TempDir tmp("brivex-cli-");
  const fs::path dir = tmp.dir() / "config";
  ChildProcess child(agent(), {"-console", "-config-dir", dir.string(), "-port=0"});
  auto banner = child.waitForStderrLine("Starting Brivex Printer", 10s);
  ASSERT_TRUE(banner);
  EXPECT_TRUE(std::regex_match(*banner,
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Starting Brivex Printer v)" +
                                          std::string(build::Version) + " \\(" + std::string(build::BuildEnv) + "\\)")))
      << *banner;
  // A stop request during start-up is held until the agent can act on it: an orderly
  // shutdown, not death by signal.
  child.signal(SIGTERM);
  EXPECT_TRUE(child.waitForStderrLine("Shutting down...", 10s));
  EXPECT_EQ(child.wait(10s), 0);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(dir / "main.log"));
}

TEST(AgentCommandLine, UnusableConfigDirectoryIsFatal) {
  test::TempDir tmp("brivex-cli-");
  const fs::path& dir = tmp.dir();
  {
    std::FILE* f = std::fopen((dir / "file").c_str(), "w");
    std::fclose(f);
  }
  ChildProcess child(agent(), {"-console", "-config-dir", (dir / "file" / "sub").string()});
  ASSERT_EQ(child.wait(10s), 1);
  EXPECT_NE(child.stderrText().find("Failed to initialize config service: failed to create config directory: "),
            std::string::npos);
}

}  // namespace
}  // namespace brivex
