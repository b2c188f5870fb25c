// The agent as a systemd service, through the real executable: -install and -uninstall
// against a unit directory of its own and a stand-in systemctl that records how it is
// called, and the service run as systemd starts it (INVOCATION_ID set, parent PID 1 in
// a PID namespace of its own, a notification socket).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/build_info.hpp"
#include "support/api_test_helpers.hpp"
#include "support/build_paths.hpp"
#include "support/child_agent.hpp"
#include "support/child_process.hpp"
#include "support/notify_listener.hpp"
#include "support/real_part.hpp"
#include "support/temp_dir.hpp"

namespace brivex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace fs = std::filesystem;

// Runs the built agent executable in child processes and checks its exit status, its output and
// what it does to a unit directory and to systemctl. The registration tests go through
// SystemdRoot: setFailing writes the script that takes systemctl's place, run points the agent at
// it through two environment variables, and takeCalls reads back and clears the recorded calls.
// The service tests start the agent under a shell that is PID 1 of its own namespace, wait for a
// notification or a log line, and only then send SIGTERM. They do not go ahead where such a
// namespace cannot be made. Each SystemdRoot and ServiceDir has its own temporary directory, so
// cases share no files.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  // Stays -1 when the program has not ended within runAgent's wait, so a hang cannot pass for
  // status 0 or 1.
  int status = -1;
  std::string out;
  std::string err;
};

// Waits for the program to end before reading its output, so both texts are complete unless the 60
// seconds ran out. The program can be replaced by a wrapper, in which case the agent's path
// belongs in args.
Outcome runAgent(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& program = test::agentBinary()) {
  test::ChildProcess child(program, args, env);
  auto status = child.wait(60s);
  return Outcome{status.value_or(-1), child.stdoutText(), child.stderrText()};
}

// A unit directory and a systemctl of their own. The stand-in systemctl writes each call
// on a line, with whether the unit file existed at the time, and fails (status 1, a
// message as systemctl gives it) for the verbs it is told to.
class SystemdRoot {
 public:
  SystemdRoot() {
    fs::create_directories(unitDir());
    // The unit directory alone is not enough: this writes the first systemctl script, one that
    // accepts every verb.
    setFailing({});
  }

  fs::path unitDir() const { return dir_ / "system"; }
  fs::path unitFile() const { return unitDir() / "brivex-printer.service"; }
  std::string systemctl() const { return (dir_ / "systemctl").string(); }

  // Replaces the whole script, so the list given is the full set of refused verbs and an empty
  // list lifts all refusals. The script logs a call before it decides whether to fail it, so
  // refused calls show up in takeCalls too.
  void setFailing(const std::vector<std::string>& verbs) {
    std::string failing;
    // Each verb gets a space in front and the script adds one at the end, so only whole words
    // match. With {"enable"} the script tests ' enable ' against *" enable "*; with no verbs it
    // tests a single space, which no verb matches.
    for (const auto& v : verbs) failing += " " + v;
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before its mode is set and before anything executes it.
    std::ofstream(systemctl()) << "#!/bin/sh\n"
                               << "if [ -e '" << unitFile().string() << "' ]; then unit=present; else unit=absent; fi\n"
                               << "echo \"$* ($unit)\" >> '" << (dir_ / "calls").string() << "'\n"
                               << "case '" << failing << " ' in *\" $1 \"*)\n"
                               << "  echo \"Failed to $1 unit: Access denied\" >&2; exit 1;;\n"
                               << "esac\n";
    // A newly created file has no execute permission, and without it the agent could not start the
    // script.
    fs::permissions(systemctl(), fs::perms::owner_all);
  }

  /// The calls since the last look.
  std::vector<std::string> takeCalls() {
    std::vector<std::string> calls;
    // If systemctl was not called since the last look there is no file; the stream then fails to
    // open, the loop does not run and the result is empty.
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    // Removing the file makes the next look start from nothing. When the file is missing, remove
    // returns false and does not throw.
    fs::remove(dir_ / "calls");
    return calls;
  }

  // An empty override means this object's own unit directory. With another directory given,
  // unitFile() still names the file in the own one, so a test can check that it was left alone.
  Outcome run(const std::vector<std::string>& args, std::string unitDirOverride = "") const {
    return runAgent(args,
                    {"BRIVEX_SYSTEMD_UNIT_DIR=" + (unitDirOverride.empty() ? unitDir().string() : unitDirOverride),
                     "BRIVEX_SYSTEMCTL=" + systemctl()});
  }

 private:
  test::TempDir tmp_{"brivex-systemd-"};
  // Refers to the path held by tmp_, so it has to be declared after it: members are initialised in
  // the order of declaration.
  const fs::path& dir_ = tmp_.dir();
};

TEST(SystemdService, InstallWritesAndEnablesTheUnitAndUninstallStopsDisablesAndRemovesIt) {
  SystemdRoot root;
  Outcome install = root.run({"-install"});
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.out, "Service installed successfully\n");
  // Reloaded so systemd sees the new unit, enabled for the next boot, not started now.
  EXPECT_THAT(root.takeCalls(), ElementsAre("daemon-reload (present)", "enable brivex-printer.service (present)"));
  // The line breaks on both sides in the checks below make each one match a whole line of the
  // unit, not the start of a longer value. ExecStart is compared with the canonical path, free of
  // symbolic links and relative parts.
  std::string unit = readText(root.unitFile());
  EXPECT_THAT(unit, HasSubstr("\nExecStart=" + fs::canonical(test::agentBinary()).string() + "\n"));
  EXPECT_THAT(unit, HasSubstr("\nType=notify\n"));
  EXPECT_THAT(unit, HasSubstr("\nWantedBy=multi-user.target\n"));
  // The mode must be exactly 0644: an extra write or execute bit fails the test just as a missing
  // read bit does.
  EXPECT_EQ(fs::status(root.unitFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  Outcome uninstall = root.run({"-uninstall"});
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Service uninstalled successfully\n");
  // The state in brackets pins the order: the unit file is still there for stop and disable and is
  // gone by the reload, so it was removed between the two.
  EXPECT_THAT(root.takeCalls(), ElementsAre("stop brivex-printer.service (present)",
                                            "disable brivex-printer.service (present)", "daemon-reload (absent)"));
  EXPECT_FALSE(fs::exists(root.unitFile()));
}

TEST(SystemdService, ASecondInstallFindsTheServiceAndLeavesItAsItIs) {
  SystemdRoot root;
  ASSERT_EQ(root.run({"-install"}).status, 0);
  // Drops the calls of the first install, so that the check at the end sees those of the second
  // alone.
  root.takeCalls();
  // Without this edit, a second install that wrote the same unit again would go unnoticed.
  std::ofstream(root.unitFile(), std::ios::app) << "# changed by hand\n";
  std::string before = readText(root.unitFile());

  Outcome again = root.run({"-install"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("Failed to install service: service BrivexPrinter already exists\n"));
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(readText(root.unitFile()), before);
  EXPECT_THAT(root.takeCalls(), IsEmpty());
}

TEST(SystemdService, UninstallWithoutAServiceSaysWhy) {
  SystemdRoot root;
  Outcome uninstall = root.run({"-uninstall"});
  EXPECT_EQ(uninstall.status, 1);
  EXPECT_THAT(uninstall.err, HasSubstr("Failed to uninstall service: service BrivexPrinter not installed: unit " +
                                       root.unitFile().string() + ": No such file or directory\n"));
  EXPECT_THAT(root.takeCalls(), IsEmpty());
}

// Each row names a starting state, a flag and what refuses, then the status, message, calls and
// unit file expected afterwards. A refused enable or reload undoes the install, hence the extra
// reload with the unit absent. On uninstall a refused disable stops the removal, while a refused
// stop or final reload gives a warning and status 0.
TEST(SystemdService, FailuresOfSystemdOrTheUnitDirectory) {
  struct Case {
    const char* what;
    bool installedBefore;
    std::string flag;
    std::vector<std::string> failing;
    // Points the agent at a directory that does not exist. The unit from an earlier install lies
    // in the real one, which is why the uninstall row for this still expects it afterwards.
    bool missingUnitDir;
    int status;
    std::string message;  // on standard error
    std::vector<std::string> calls;
    bool unitAfter;
  };
  // The table is built before any SystemdRoot exists, so the paths in its messages can only be
  // filled in per case. MISSING is the same kind of marker, for the absent unit directory.
  const std::string sc = "SYSTEMCTL";  // replaced by the stand-in's path
  const std::vector<Case> cases = {
      {"enable refused: nothing stays registered",
       false,
       "-install",
       {"enable"},
       false,
       1,
       "Failed to install service: failed to create service: SYSTEMCTL enable brivex-printer.service: exit status 1: "
       "Failed to enable unit: Access denied\n",
       {"daemon-reload (present)", "enable brivex-printer.service (present)", "daemon-reload (absent)"},
       false},
      {"reload refused: nothing stays registered",
       false,
       "-install",
       {"daemon-reload"},
       false,
       1,
       "Failed to install service: failed to create service: SYSTEMCTL daemon-reload: exit status 1: "
       "Failed to daemon-reload unit: Access denied\n",
       {"daemon-reload (present)", "daemon-reload (absent)"},
       false},
      {"no unit directory: systemd is not there",
       false,
       "-install",
       {},
       true,
       1,
       "Failed to install service: failed to connect to service manager: unit directory MISSING: No such file or "
       "directory\n",
       {},
       false},
      {"no unit directory on uninstall",
       true,
       "-uninstall",
       {},
       true,
       1,
       "Failed to uninstall service: failed to connect to service manager: unit directory MISSING: No such file or "
       "directory\n",
       {},
       true},
      {"disable refused: the unit stays",
       true,
       "-uninstall",
       {"disable"},
       false,
       1,
       "Failed to uninstall service: failed to delete service: SYSTEMCTL disable brivex-printer.service: exit "
       "status 1: Failed to disable unit: Access denied\n",
       {"stop brivex-printer.service (present)", "disable brivex-printer.service (present)"},
       true},
      {"stop refused: removed all the same",
       true,
       "-uninstall",
       {"stop"},
       false,
       0,
       "Warning: failed to stop service: SYSTEMCTL stop brivex-printer.service: exit status 1: Failed to stop unit: "
       "Access denied\n",
       {"stop brivex-printer.service (present)", "disable brivex-printer.service (present)", "daemon-reload (absent)"},
       false},
      {"final reload refused: removed all the same",
       true,
       "-uninstall",
       {"daemon-reload"},
       false,
       0,
       "Warning: failed to reload systemd: SYSTEMCTL daemon-reload: exit status 1: Failed to daemon-reload unit: "
       "Access denied\n",
       {"stop brivex-printer.service (present)", "disable brivex-printer.service (present)", "daemon-reload (absent)"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SystemdRoot root;
    if (c.installedBefore) {
      // Installed while the script still accepts everything; with the refusals already set, the
      // preparation itself could fail.
      ASSERT_EQ(root.run({"-install"}).status, 0);
    }
    // Clears the calls of that preparation. It has no effect when nothing was installed.
    root.takeCalls();
    root.setFailing(c.failing);
    std::string missing = (root.unitDir() / "missing").string();
    Outcome outcome = root.run({c.flag}, c.missingUnitDir ? missing : "");
    EXPECT_EQ(outcome.status, c.status);
    std::string message = std::regex_replace(c.message, std::regex("SYSTEMCTL"), root.systemctl());
    message = std::regex_replace(message, std::regex("MISSING"), missing);
    EXPECT_THAT(outcome.err, HasSubstr(message));
    // Compares the full list in order, so an extra call, a missing one or a swapped pair fails the
    // case.
    EXPECT_EQ(root.takeCalls(), c.calls);
    EXPECT_EQ(fs::exists(root.unitFile()), c.unitAfter);
    // The rows that end with status 0 are both uninstalls, so one success text is enough. A
    // successful install row would need its own text here.
    EXPECT_EQ(outcome.out, c.status == 0 ? "Service uninstalled successfully\n" : "");
  }
}

TEST(SystemdService, WithoutRootRightsNeitherInstallNorUninstallGetsPastTheServiceManager) {
  SystemdRoot root;
  // Installed with the test's own rights first, so that both flags meet a unit that they could
  // change if they got through.
  ASSERT_EQ(root.run({"-install"}).status, 0);
  root.takeCalls();
  std::string before = readText(root.unitFile());
  for (const char* flag : {"-install", "-uninstall"}) {
    SCOPED_TRACE(flag);
    // The same executable and unit directory, run as the unprivileged user "nobody".
    Outcome outcome =
        runAgent({"--reuid=nobody", "--regid=nogroup", "--clear-groups", test::agentBinary(), flag},
                 {"BRIVEX_SYSTEMD_UNIT_DIR=" + root.unitDir().string(), "BRIVEX_SYSTEMCTL=" + root.systemctl()},
                 "/usr/bin/setpriv");
    // An error that names setpriv comes from the wrapper, and 127 is the customary status for a
    // program that could not be started. Either way the agent did not run as nobody and there is
    // nothing to judge.
    if (outcome.err.find("setpriv") != std::string::npos || outcome.status == 127) {
      BRIVEX_SKIP_WITHOUT_REAL_PART("cannot run as nobody: " + outcome.err);
      return;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr("failed to connect to service manager: unit directory " +
                                       root.unitDir().string() + ": Permission denied\n"));
  }
  EXPECT_EQ(readText(root.unitFile()), before);
  EXPECT_THAT(root.takeCalls(), IsEmpty());
}

TEST(SystemdService, AFailedInstallCanBeRepeated) {
  SystemdRoot root;
  root.setFailing({"enable"});
  ASSERT_EQ(root.run({"-install"}).status, 1);
  root.setFailing({});
  // Succeeds only if the refused attempt left no unit behind; otherwise this would end with status
  // 1 and "already exists", as a second install does.
  Outcome retry = root.run({"-install"});
  EXPECT_EQ(retry.status, 0) << retry.err;
  EXPECT_TRUE(fs::exists(root.unitFile()));
}

TEST(SystemdService, VersionWinsOverInstall) {
  SystemdRoot root;
  Outcome outcome = root.run({"-version", "-install"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, HasSubstr("Brivex Printer v" + std::string(build::Version) + "\n"));
  EXPECT_FALSE(fs::exists(root.unitFile()));
  EXPECT_THAT(root.takeCalls(), IsEmpty());
}

// ---- The service run -----------------------------------------------------------------

// `unshare` makes a PID namespace whose PID 1 is a shell that starts the agent and waits
// for it, so the agent's parent is PID 1 as under systemd; --kill-child ends the whole
// namespace should the test end early.
bool pidNamespacesWork() {
  // Tries the options that startAsSystemdWould uses, with a harmless command. A probe that has not
  // ended after 30 seconds gives an empty optional, which does not equal 0 and so counts as not
  // working.
  test::ChildProcess probe("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "--kill-child", "true"});
  return probe.wait(30s) == 0;
}

// The second "sh" becomes $0 of the shell, so "$@" expands to the agent's path and its arguments.
// Starting it with & keeps the shell as PID 1 instead of letting the agent take its place, and
// wait $! makes the shell end with the agent's status, which unshare passes on to the
// ChildProcess.
std::unique_ptr<test::ChildProcess> startAsSystemdWould(const std::vector<std::string>& agentArgs,
                                                        const std::string& notifySocket) {
  std::vector<std::string> args = {"--pid", "--fork",           "--mount-proc", "--kill-child",     "sh",
                                   "-c",    "\"$@\" & wait $!", "sh",           test::agentBinary()};
  args.insert(args.end(), agentArgs.begin(), agentArgs.end());
  return std::make_unique<test::ChildProcess>(
      "/usr/bin/unshare", args,
      std::vector<std::string>{"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + notifySocket});
}

// Gives nothing unless there is exactly one child. A process that has ended or cannot be read
// looks like one with no children, so callers simply try again.
std::optional<pid_t> onlyChild(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t c = 0; in >> c;) children.push_back(c);
  if (children.size() != 1) return std::nullopt;
  return children[0];
}

// The agent's process id (in this namespace) under unshare and the namespace's PID 1,
// once it runs the agent's executable; 0 if it never does.
pid_t agentUnder(const test::ChildProcess& unshare) {
  pid_t agent = 0;
  waitUntil(
      [&] {
        // Two steps down: unshare has the namespace's shell as its child, and that shell has the
        // agent.
        auto init = onlyChild(unshare.pid());
        auto child = init ? onlyChild(*init) : std::nullopt;
        std::error_code ec;
        // Just after the fork the child is still a copy of the shell, so its exe link is compared
        // before the id is accepted. If the process ends in between, ec takes the error and the
        // empty path does not match.
        if (!child ||
            fs::read_symlink("/proc/" + std::to_string(*child) + "/exe", ec) != fs::canonical(test::agentBinary())) {
          return false;
        }
        agent = *child;
        return true;
      },
      30s);
  return agent;
}

// Contains a return, so it must stand directly in the body of a test; inside a helper it would
// leave only the helper.
#define REQUIRE_PID_NAMESPACES()                                                 \
  if (!pidNamespacesWork()) {                                                    \
    BRIVEX_SKIP_WITHOUT_REAL_PART("unshare --pid cannot run here (needs root)"); \
    return;                                                                      \
  }

struct ServiceDir {
  test::TempDir tmp{"brivex-service-"};
  const fs::path& path = tmp.dir();
  // Gives an empty string as long as the agent has not created the file, so it can be polled from
  // the start.
  std::string log() const { return readText(path / "main.log"); }
};

TEST(SystemdService, RunsAsSystemdStartsItReportsReadyServesLogsToMainLogAndStopsOnSigterm) {
  REQUIRE_PID_NAMESPACES();
  ServiceDir dir;
  std::string notify = (dir.path / "notify").string();
  // Bound before the agent starts, because a notification sent to a socket that does not exist yet
  // would be lost.
  test::NotifyListener listener(notify);
  ASSERT_TRUE(listener.bound());
  // Port 0 lets the system choose a free port; the test learns which one from the log.
  auto run = startAsSystemdWould({"-port=0", "-config-dir=" + dir.path.string()}, notify);

  auto ready = listener.receive(30s);
  ASSERT_TRUE(ready) << run->stderrText();
  EXPECT_EQ(ready->text, "READY=1");
  // The sender is the agent itself, the process systemd would know as the main one.
  pid_t agent = agentUnder(*run);
  ASSERT_NE(agent, 0);
  EXPECT_EQ(ready->sender, agent);

  std::uint16_t port = 0;
  std::string log;
  // Polls the log until it names the port. The text is kept outside the lambda so that a failure
  // can print the last state read.
  ASSERT_TRUE(waitUntil(
      [&] {
        log = dir.log();
        port = test::listeningPort(log);
        return port != 0;
      },
      30s))
      << log;
  auto version = httpDo(port, "GET", "/api/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, "{\"name\":\"Brivex Printer\",\"version\":\"" + std::string(build::Version) + "\"}\n");

  // Sent to the agent's own id, because the process that run holds is unshare and not the agent.
  ASSERT_EQ(::kill(agent, SIGTERM), 0);
  auto stopping = listener.receive(30s);
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->text, "STOPPING=1");
  // This is the agent's exit status, handed up through the shell and unshare.
  EXPECT_EQ(run->wait(30s), 0);

  // Read again after the end, so that it also holds what was written during the shutdown.
  log = dir.log();
  EXPECT_THAT(log, HasSubstr("Starting Brivex Printer v" + std::string(build::Version)));
  // The processor is started without stored credentials, and says so; no start-up wait.
  EXPECT_THAT(log, HasSubstr("Order processor starting...\n"));
  EXPECT_THAT(log, HasSubstr("No API config found, cannot start order processing\n"));
  EXPECT_THAT(log, Not(HasSubstr("Waiting for system initialization")));
  EXPECT_THAT(log, Not(HasSubstr("Warning")));
  // Every line went to the file: standard error stays empty.
  EXPECT_EQ(run->stderrText(), "");
}

TEST(SystemdService, ConsoleStartsLogToStandardErrorAndNeverNotify) {
  REQUIRE_PID_NAMESPACES();
  struct Case {
    const char* what;
    // Whether the agent's parent is PID 1. Both cases set INVOCATION_ID and NOTIFY_SOCKET, so the
    // second shows that the variables alone do not make a service run.
    bool pidOne;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"-console under systemd", true, {"-console"}},
      {"INVOCATION_ID inherited by a process that systemd did not start", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceDir dir;
    std::string notify = (dir.path / "notify").string();
    test::NotifyListener listener(notify);
    ASSERT_TRUE(listener.bound());
    std::vector<std::string> args = {"-port=0", "-config-dir=" + dir.path.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = c.pidOne ? startAsSystemdWould(args, notify)
                        : std::make_unique<test::ChildProcess>(
                              test::agentBinary(), args,
                              std::vector<std::string>{"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + notify});
    // Waits until the server listens, so that the signal meets a running agent and not one still
    // starting. The line arriving here also shows that the log goes to standard error.
    ASSERT_TRUE(run->waitForStderrLine("HTTP server listening on http://localhost:", 30s)) << run->stderrText();
    if (c.pidOne) {
      pid_t agent = agentUnder(*run);
      ASSERT_NE(agent, 0);
      ASSERT_EQ(::kill(agent, SIGTERM), 0);
    } else {
      // Without the wrapper the child process is the agent itself and can be signalled directly.
      run->signal(SIGTERM);
    }
    EXPECT_EQ(run->wait(30s), 0);
    EXPECT_THAT(run->stderrText(), HasSubstr("Shutting down...\n"));
    // A service run would have created this file in the configuration directory.
    EXPECT_FALSE(fs::exists(dir.path / "main.log"));
    // The agent has ended: anything it sent would be waiting in the socket.
    EXPECT_FALSE(listener.receive(0ms));
  }
}

}  // namespace
}  // namespace brivex::test
