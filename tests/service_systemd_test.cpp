// The systemd pieces of the service layer: the notification datagrams as a real Unix
// socket receives them, and the unit text as systemd itself reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "service/notify_socket.hpp"
#include "service/systemd_unit.hpp"
#include "support/child_process.hpp"
#include "support/notify_listener.hpp"
#include "support/real_part.hpp"
#include "support/temp_dir.hpp"

namespace brivex::service {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string randomName(const std::string& prefix) {
  std::random_device rd;
  return prefix + std::to_string(rd()) + std::to_string(rd());
}

TEST(SystemdNotify, EachStateArrivesAsOneDatagramAtAPathOrAnAbstractName) {
  test::TempDir dir("brivex-systemd-");
  for (std::string address : {(dir.dir() / "notify").string(), "@" + randomName("brivex-notify-")}) {
    SCOPED_TRACE(address);
    test::NotifyListener listener(address);
    ASSERT_TRUE(listener.bound());
    NotifySocket socket(address);
    ASSERT_TRUE(socket.notify("READY=1"));
    ASSERT_TRUE(socket.notify("STOPPING=1"));
    auto ready = listener.receive(5s);
    auto stopping = listener.receive(5s);
    ASSERT_TRUE(ready && stopping);
    EXPECT_EQ(ready->text, "READY=1");
    EXPECT_EQ(stopping->text, "STOPPING=1");
    // systemd takes only what the main process sends (NotifyAccess=main).
    EXPECT_EQ(ready->sender, ::getpid());
  }
}

TEST(SystemdNotify, WithoutASocketNothingIsSentAndNothingFails) {
  test::TempDir dir("brivex-systemd-");
  const std::string address = (dir.dir() / "notify").string();
  test::NotifyListener listener(address);
  ASSERT_TRUE(listener.bound());
  EXPECT_TRUE(NotifySocket("").notify("READY=1"));
  // NOTIFY_SOCKET empty, then unset.
  ::setenv("NOTIFY_SOCKET", "", 1);
  EXPECT_TRUE(NotifySocket::fromEnvironment().notify("READY=1"));
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(NotifySocket::fromEnvironment().notify("STOPPING=1"));
  // A datagram sent to the listener now is the first it gets: nothing came before it.
  ASSERT_TRUE(NotifySocket(address).notify("MARK"));
  auto first = listener.receive(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "MARK");
}

TEST(SystemdNotify, UnusableAddressesAreErrors) {
  test::TempDir dir("brivex-systemd-");
  struct Case {
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"relative/notify", "is neither an absolute path nor an abstract name"},
      {"/" + std::string(200, 'x'), "is too long"},
      {(dir.dir() / "nobody-listens").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto sent = NotifySocket(c.address).notify("READY=1");
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error().message(), HasSubstr(c.error));
  }
}

TEST(SystemdNotify, TheAddressComesFromNotifySocket) {
  test::TempDir dir("brivex-systemd-");
  std::string address = (dir.dir() / "from-env").string();
  test::NotifyListener listener(address);
  ASSERT_TRUE(listener.bound());
  ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
  auto sent = NotifySocket::fromEnvironment().notify("READY=1");
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(sent);
  auto ready = listener.receive(5s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->text, "READY=1");
}

TEST(SystemdUnit, NamesTheExecutableAndTheServiceSettings) {
  auto unit = systemdUnit("/usr/local/bin/brivex-printer");
  ASSERT_TRUE(unit);
  for (const char* line :
       {"Type=notify\n", "ExecStart=/usr/local/bin/brivex-printer\n", "Restart=on-failure\n", "RestartSec=10\n",
        "After=network-online.target cups.service\n", "Wants=network-online.target\n",
        "StateDirectory=brivex-printer\n", "WantedBy=multi-user.target\n", "StartLimitIntervalSec=0\n"}) {
    EXPECT_THAT(*unit, HasSubstr(line));
  }
}

TEST(SystemdUnit, APathSystemdWouldNotStartIsRefused) {
  for (const char* path : {"/opt/brivex\nExecStartPre=/bin/evil/brivex-printer", "/opt/\"brivex\"/brivex-printer",
                           "/opt/it's/brivex-printer", "/opt/back\\slash/brivex-printer", "/opt/tab\there/x"}) {
    SCOPED_TRACE(path);
    auto unit = systemdUnit(path);
    ASSERT_FALSE(unit);
    EXPECT_THAT(unit.error().message(), HasSubstr("holds characters systemd does not take in a program name"));
  }
}

// systemd's own reading of the unit: systemd-analyze checks every key and that the
// program named by ExecStart= exists and is executable, so an unquoting that does not
// give back the path fails here.
TEST(SystemdUnit, SystemdReadsItWithoutComplaintAndFindsTheProgram) {
  bool haveAnalyze = std::system("command -v systemd-analyze >/dev/null 2>&1") == 0;
  if (!haveAnalyze) {
    BRIVEX_SKIP_WITHOUT_REAL_PART("systemd-analyze is missing (package systemd)");
    return;
  }
  test::TempDir dir("brivex-systemd-");
  for (std::string folder : {"bin", "Brivex Printer", "100% sure; $HOME ${HOME} %h"}) {
    SCOPED_TRACE(folder);
    fs::path program = dir.dir() / folder / "brivex-printer";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/true", program);
    auto unit = systemdUnit(program.string());
    ASSERT_TRUE(unit);
    fs::path unitFile = dir.dir() / "brivex-printer.service";
    std::ofstream(unitFile) << *unit;
    test::ChildProcess analyze("/usr/bin/env", {"systemd-analyze", "verify", unitFile.string()});
    EXPECT_EQ(analyze.wait(60s), 0) << analyze.stderrText();
    // Warnings (unknown keys, bad values) are not errors to systemd-analyze: none at all.
    EXPECT_EQ(analyze.stderrText(), "");
    EXPECT_EQ(analyze.stdoutText(), "");
  }
}

}  // namespace
}  // namespace brivex::service
