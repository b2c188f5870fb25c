// The Windows executable under Wine, end to end: version output, registration with the
// service manager (twice: the second refused) and its settings, removal (twice: the
// second refused); then the agent running under Wine, its local API reached from Linux
// over loopback, a test page through winspool into a raw queue of a private cupsd
// (checked at the queue's TCP listener), the order stream from the fake platform into a
// TCP printer (the WinHTTP backend), the order checked at the printer.
//
// Headless in a fresh prefix: no DISPLAY, WINEDEBUG=-all, `wineserver -p` so Wine keeps
// its server between commands, `wineserver -k` at the end. The executable is the
// `windows-smoke` build (BRIVEX_WINDOWS_EXE overrides), whose platform address is a
// loopback port this test serves the fake platform on. Without Wine or the executable
// the test is skipped on a developer machine and fails under CI.
//
// Also: configuration directories named outside the ANSI code page (the command line is
// read as UTF-16), the listening socket's options as the Windows build sets them, and the
// HTTP client's contract table against the WinHTTP backend.
// The service run under Wine's service manager (`net start`) is the installer test's
// (e2e_msi_wine_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/strings.hpp"
#include "support/api_test_helpers.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/cupsd_harness.hpp"
#include "support/fake_platform.hpp"
#include "support/http_contract.hpp"
#include "support/printer_listener.hpp"
#include "support/real_part.hpp"
#include "support/wine_prefix.hpp"

namespace brivex::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kQueue = "BrivexWineRaw";

using test::programOnPath;
using test::WinePrefix;
using Outcome = test::WineOutcome;

fs::path windowsExecutable() {
  if (const char* given = std::getenv("BRIVEX_WINDOWS_EXE"); given != nullptr && *given != '\0') return given;
  return fs::path(test::sourceDir()) / "build" / "windows-smoke" / "src" / "brivex-printer.exe";
}

// The API port the service is started with: free now, on loopback.
std::uint16_t freePort() {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor a(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::optional<HttpReply> tryGet(std::uint16_t port, const std::string& target) {
  try {
    return httpDo(port, "GET", target);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(WineSmoke, RegistersTheServiceServesAndPrintsThroughWinspool) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path exe = windowsExecutable();
  std::string missing;
  if (programOnPath("wine").empty() || programOnPath("wineserver").empty())
    missing = "wine is not installed";
  else if (!fs::exists(exe))
    missing = "no Windows executable at " + exe.string() + " (cmake --preset windows-smoke)";
  test::CupsdHarness cupsd;
  if (missing.empty() && !cupsd.running()) missing = "no private cupsd: " + cupsd.skipReason();
  if (!missing.empty()) BRIVEX_SKIP_WITHOUT_REAL_PART(missing);

  // The executable names its platform in its version output; serve the fake there.
  WinePrefix wine(cupsd.socketPath());
  ASSERT_EQ(wine.boot(), "");

  // Installed under a path with spaces: the service's command line must quote it.
  const fs::path installDir = wine.driveC() / "Program Files" / "Brivex Printer";
  fs::create_directories(installDir);
  fs::copy_file(exe, installDir / "brivex-printer.exe", fs::copy_options::overwrite_existing);
  const std::string winExe = "C:\\Program Files\\Brivex Printer\\brivex-printer.exe";

  Outcome version = wine.run("wine", {winExe, "-version"});
  ASSERT_EQ(version.status, 0) << version.err;
  EXPECT_THAT(version.out, HasSubstr("Brivex Printer v2.2.7\n"));
  std::smatch base;
  ASSERT_TRUE(std::regex_search(version.out, base, std::regex("API Base URL: http://127\\.0\\.0\\.1:(\\d+)\n")))
      << "the smoke build talks to a loopback platform: " << version.out;
  test::FakePlatform::Options platformOptions;
  platformOptions.port = static_cast<std::uint16_t>(std::stoi(base[1]));
  test::FakePlatform platform(platformOptions);

  // A raw queue of the private cupsd, which Wine lists as a Windows printer.
  test::PrinterListener queueDevice;
  ASSERT_EQ(cupsd.addRawQueue(kQueue, "socket://127.0.0.1:" + std::to_string(queueDevice.port())), "");
  test::PrinterListener kitchen;

  Outcome install = wine.run("wine", {winExe, "-install"});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_THAT(install.out, HasSubstr("Service installed successfully"));
  Outcome again = wine.run("wine", {winExe, "-install"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("service BrivexPrinter already exists"));

  const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\BrivexPrinter";
  Outcome registration = wine.run("wine", {"reg", "query", key});
  EXPECT_THAT(registration.out, HasSubstr("\"" + winExe + "\"")) << "the path with spaces is quoted";
  EXPECT_THAT(registration.out, HasSubstr("Dnscache\\0Spooler")) << registration.out;
  EXPECT_THAT(registration.out, HasSubstr("Brivex Printer Agent - Handles POS printing for Brivex orders"));
  EXPECT_THAT(registration.out, HasSubstr("LocalSystem"));
  EXPECT_THAT(registration.out, ::testing::ContainsRegex("Start +REG_DWORD +0x2"));
  EXPECT_THAT(registration.out, ::testing::ContainsRegex("Type +REG_DWORD +0x10"));

  Outcome uninstall = wine.run("wine", {winExe, "-uninstall"});
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_THAT(uninstall.out, HasSubstr("Service uninstalled successfully"));
  Outcome uninstallAgain = wine.run("wine", {winExe, "-uninstall"});
  EXPECT_EQ(uninstallAgain.status, 1);
  EXPECT_THAT(uninstallAgain.err, HasSubstr("service BrivexPrinter not installed: "));

  // The agent itself under Wine, on a port of its own (another agent may hold 9700).
  const std::uint16_t apiPort = freePort();
  ASSERT_TRUE(wine.startInBackground({winExe, "-console", "-port", std::to_string(apiPort)}, "agent.log"));
  std::optional<HttpReply> version2;
  for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
    version2 = tryGet(apiPort, "/api/version");
    if (version2 && version2->status == 200) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(version2 && version2->status == 200) << "the API did not come up: " << wine.log("agent.log");
  EXPECT_THAT(version2->body, HasSubstr("2.2.7"));

  // Test page through winspool into the CUPS queue.
  auto scan = httpDo(apiPort, "GET", "/api/printer/scan");
  ASSERT_EQ(scan.status, 200) << scan.body;
  ASSERT_THAT(scan.body, HasSubstr(std::string("\"") + kQueue + "\"")) << scan.body;
  auto testPrint = httpDo(apiPort, "POST", std::string("/api/printer/") + kQueue + "/test");
  ASSERT_EQ(testPrint.status, 200) << testPrint.body << wine.log("agent.log");
  ASSERT_TRUE(queueDevice.waitForJobs(1, 60s)) << cupsd.errorLog();
  const std::string page = queueDevice.jobs().front();
  EXPECT_EQ(page.substr(0, 2), "\x1b@") << "the raw job reaches the device untouched";
  EXPECT_THAT(page, HasSubstr("Test Print Successful"));
  auto validate = httpDo(apiPort, "GET", std::string("/api/printer/") + kQueue + "/validate");
  EXPECT_THAT(validate.body, HasSubstr("true"));

  // An order from the platform's stream at the kitchen printer.
  auto saved = httpDo(apiPort, "POST", "/api/config/printers", {{"Content-Type", "application/json"}},
                      "{\"printerId\":\"" + kitchen.printerID() +
                          "\",\"friendlyName\":\"Kitchen\",\"isActive\":true,\"purposes\":[\"receipt\"],"
                          "\"printSettings\":{\"paperWidth\":80,\"fontSize\":1,\"alignment\":\"left\"}}");
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto connect = httpDo(apiPort, "POST", "/api/sse/connect", {{"Content-Type", "application/json"}},
                        "{\"apiKey\":\"" + platform.apiKey() + "\",\"businessId\":\"" + platform.businessId() + "\"}");
  ASSERT_EQ(connect.status, 200) << connect.body;
  ASSERT_TRUE(platform.waitForStreams(1, 30s)) << "no order stream: " << wine.log("agent.log");
  platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson("order-wine", 4242, "INPROGRESS"));
  // Wine's WinHTTP (8.0) hands out the end of a chunk only once the next chunk's header
  // has arrived (Windows returns it at once), so a keep-alive comment follows the event,
  // as the platform's own keep-alives do.
  platform.sendRaw(": keep-alive\n\n");
  ASSERT_TRUE(kitchen.waitForJobs(1, 30s)) << "the order did not reach the kitchen printer: " << wine.log("agent.log");
  EXPECT_THAT(kitchen.jobs().front(), HasSubstr("4242"));

  std::printf("Wine smoke test took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Why a test of the Windows build cannot run here: no Wine, or no `file` (a build of the
// windows-smoke preset); empty when it can.
std::string wineOrFileMissing(const fs::path& file) {
  if (programOnPath("wine").empty() || programOnPath("wineserver").empty()) return "wine is not installed";
  if (!fs::exists(file)) return "no " + file.string() + " (cmake --build --preset windows-smoke)";
  return {};
}

// The bytes of a directory name must reach the file system as the user typed them:
// "ü" is in the Western ANSI code page (one byte there, not UTF-8), the CJK name in none.
TEST(WineSmoke, ConfigurationDirectoriesNamedOutsideAsciiAreUsedAsGiven) {
  const fs::path exe = windowsExecutable();
  if (std::string missing = wineOrFileMissing(exe); !missing.empty()) {
    BRIVEX_SKIP_WITHOUT_REAL_PART(missing);
    return;
  }
  WinePrefix wine;
  ASSERT_EQ(wine.boot(), "");
  const fs::path documents = wine.driveC() / "users" / "Public" / "Documents";
  const std::string winExe = WinePrefix::windowsPath(exe);

  for (const std::string name : {"Brivex Küche (Filiale 2)", "厨房 打印"}) {
    SCOPED_TRACE(name);
    const std::uint16_t port = freePort();
    const std::string log = "agent-" + std::to_string(port) + ".log";
    ASSERT_TRUE(wine.startInBackground(
        {winExe, "-console", "-port", std::to_string(port), "-config-dir", "C:\\users\\Public\\Documents\\" + name},
        log));
    std::optional<HttpReply> up;
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      up = tryGet(port, "/api/version");
      if (up && up->status == 200) break;
      std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(up && up->status == 200) << "the API did not come up: " << wine.log(log);

    auto saved = httpDo(port, "POST", "/api/config/printers", {{"Content-Type", "application/json"}},
                        "{\"printerId\":\"network_127.0.0.1_9100\",\"friendlyName\":\"Bar\",\"isActive\":true,"
                        "\"purposes\":[\"receipt\"],\"printSettings\":{\"paperWidth\":80,\"fontSize\":1,"
                        "\"alignment\":\"left\"}}");
    EXPECT_EQ(saved.status, 200) << saved.body;
    auto connect = httpDo(port, "POST", "/api/sse/connect", {{"Content-Type", "application/json"}},
                          "{\"apiKey\":\"key\",\"businessId\":\"business\"}");
    EXPECT_EQ(connect.status, 200) << connect.body;
    EXPECT_TRUE(fs::exists(documents / name / "printers.json")) << wine.log(log);
    EXPECT_TRUE(fs::exists(documents / name / "api_config.json")) << wine.log(log);
    EXPECT_THAT(wine.log(log), ::testing::Not(HasSubstr("Journal write failed")));
    EXPECT_THAT(wine.log(log), ::testing::Not(HasSubstr("failed to write")));
  }
  // Nothing beside the two directories asked for (a mis-decoded name would be a third).
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(documents)) {
    const std::string n = entry.path().filename().string();
    if (n.starts_with("Brivex") || static_cast<unsigned char>(n[0]) >= 0x80) made.push_back(n);
  }
  std::sort(made.begin(), made.end());
  EXPECT_THAT(made, ::testing::ElementsAre("Brivex Küche (Filiale 2)", "厨房 打印"));
}

// Windows lets a second socket bind an address and port held with SO_REUSEADDR; the
// agent's listener holds its port exclusively. Wine refuses the second bind in any case,
// so the options themselves are read back from the listening socket.
TEST(WineSmoke, TheListenerHoldsItsPortExclusively) {
  const fs::path probe =
      windowsExecutable().parent_path().parent_path() / "tests" / "windows" / "listener-options-probe.exe";
  if (std::string missing = wineOrFileMissing(probe); !missing.empty()) {
    BRIVEX_SKIP_WITHOUT_REAL_PART(missing);
    return;
  }
  WinePrefix wine;
  Outcome options = wine.run("wine", {WinePrefix::windowsPath(probe)}, 300s);
  ASSERT_EQ(options.status, 0) << options.err;
  EXPECT_EQ(options.out, "SO_EXCLUSIVEADDRUSE=1 SO_REUSEADDR=0\n");
}

// The HTTP client's contract table (tests/support/http_contract.hpp), held by a Windows
// program against the WinHTTP backend and a loopback server of its own: the requests the
// contract refuses fail with its texts and code, the others arrive as the table says,
// and answer heads sent on the wire come back parsed. The Linux build holds the same
// table against libcurl (net_http_contract_test).
TEST(WineSmoke, TheWinHttpBackendKeepsTheHttpClientContract) {
  const fs::path runner =
      windowsExecutable().parent_path().parent_path() / "tests" / "windows" / "http-contract-runner.exe";
  if (std::string missing = wineOrFileMissing(runner); !missing.empty()) {
    BRIVEX_SKIP_WITHOUT_REAL_PART(missing);
    return;
  }
  WinePrefix wine;
  Outcome table = wine.run("wine", {WinePrefix::windowsPath(runner)}, 300s);
  EXPECT_EQ(table.status, 0) << table.out << table.err;
  // Every case ran: the runner's last line counts the same table as this build's.
  EXPECT_THAT(table.out, ::testing::EndsWith(test::http_contract::summary() + ": 0 failed\n")) << table.out;
}

}  // namespace
}  // namespace brivex::test
