// The Windows executable under Wine, end to end: version output, registration with the
// service manager (twice: the second refused), a start with `net start`, the local API
// reached from Linux over loopback, a test page through winspool into a raw queue of a
// private cupsd (checked at the queue's TCP listener), the order stream from the fake
// platform into a TCP printer (the WinHTTP backend), stop, removal.
//
// Runs headless in a fresh prefix: no DISPLAY, WINEDEBUG=-all, `wineserver -p` so the
// service survives between commands, `wineserver -k` at the end. The executable is the
// `windows-smoke` build (BRIVEX_WINDOWS_EXE overrides), whose platform address is a
// loopback port this test serves the fake platform on. Without Wine or the executable
// the test is skipped on a developer machine and fails under CI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "api_test_helpers.hpp"
#include "common/strings.hpp"
#include "support/child_process.hpp"
#include "support/cupsd_harness.hpp"
#include "support/fake_platform.hpp"
#include "support/printer_listener.hpp"

namespace brivex::apitest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kQueue = "BrivexWineRaw";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : split(path != nullptr ? path : "", ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

fs::path windowsExecutable() {
  if (const char* given = std::getenv("BRIVEX_WINDOWS_EXE"); given != nullptr && *given != '\0') return given;
  return fs::path(BRIVEX_SOURCE_DIR) / "build" / "windows-smoke" / "src" / "brivex-printer.exe";
}

// A Wine prefix of its own in a temporary directory, with a persistent wineserver.
class WinePrefix {
 public:
  explicit WinePrefix(std::string cupsServer) : cupsServer_(std::move(cupsServer)) {
    char tmpl[] = "/tmp/brivex-wine-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    prefix_ = dir_ / "prefix";
  }
  ~WinePrefix() {
    run("wineserver", {"-k"}, 60s);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<std::string> environment() const {
    return {"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "CUPS_SERVER=" + cupsServer_, "DISPLAY="};
  }

  Outcome run(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds timeout = 120s) const {
    testing::ChildProcess child(programOnPath(program), args, environment());
    Outcome o;
    auto status = child.wait(timeout);
    o.status = status ? *status : -1;
    o.out = child.stdoutText();
    o.err = child.stderrText();
    return o;
  }

  /// The Unix path of a file under C:.
  fs::path driveC() const { return prefix_ / "drive_c"; }

 private:
  fs::path dir_;
  fs::path prefix_;
  std::string cupsServer_;
};

std::string requireOrSkipMessage(const std::string& what) {
  return what + (std::getenv("CI") != nullptr ? " (required under CI)" : "");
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

TEST(WineSmoke, ServiceInstallsRunsPrintsThroughWinspoolAndStreamsOrders) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path exe = windowsExecutable();
  std::string missing;
  if (programOnPath("wine").empty() || programOnPath("wineserver").empty())
    missing = "wine is not installed";
  else if (!fs::exists(exe))
    missing = "no Windows executable at " + exe.string() + " (cmake --preset windows-smoke)";
  test::CupsdHarness cupsd;
  if (missing.empty() && !cupsd.running()) missing = "no private cupsd: " + cupsd.skipReason();
  if (!missing.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << requireOrSkipMessage(missing);
    GTEST_SKIP() << missing;
  }

  // The executable names its platform in its version output; serve the fake there.
  WinePrefix wine(cupsd.socketPath());
  ASSERT_EQ(wine.run("wineserver", {"-p"}, 30s).status, 0);
  Outcome boot = wine.run("wineboot", {"-i"}, 300s);
  ASSERT_EQ(boot.status, 0) << boot.err;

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
  Outcome imagePath = wine.run("wine", {"reg", "query", key, "/v", "ImagePath"});
  EXPECT_THAT(imagePath.out, HasSubstr("\"" + winExe + "\"")) << "the path with spaces is quoted";
  Outcome depends = wine.run("wine", {"reg", "query", key, "/v", "DependOnService"});
  EXPECT_THAT(depends.out, HasSubstr("Dnscache")) << depends.out;
  EXPECT_THAT(depends.out, HasSubstr("Spooler"));
  // The machine may run another agent on the default port: this one gets a free port
  // of its own through its service command line.
  const std::uint16_t apiPort = freePort();
  ASSERT_EQ(wine.run("wine", {"reg", "add", key, "/v", "ImagePath", "/t", "REG_EXPAND_SZ", "/d",
                              "\"" + winExe + "\" -port " + std::to_string(apiPort), "/f"})
                .status,
            0);

  Outcome start = wine.run("wine", {"net", "start", "BrivexPrinter"}, 120s);
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  // The service waits 30 seconds for the system before it serves.
  std::optional<HttpReply> version2;
  for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
    version2 = tryGet(apiPort, "/api/version");
    if (version2 && version2->status == 200) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(version2 && version2->status == 200) << "the service's API did not come up";
  EXPECT_THAT(version2->body, HasSubstr("2.2.7"));

  // Test page through winspool into the CUPS queue.
  auto scan = httpDo(apiPort, "GET", "/api/printer/scan");
  ASSERT_EQ(scan.status, 200) << scan.body;
  ASSERT_THAT(scan.body, HasSubstr(std::string("\"") + kQueue + "\"")) << scan.body;
  auto testPrint = httpDo(apiPort, "POST", std::string("/api/printer/") + kQueue + "/test");
  ASSERT_EQ(testPrint.status, 200) << testPrint.body;
  ASSERT_TRUE(queueDevice.waitForJobs(1, 60s)) << cupsd.errorLog();
  const std::string page = queueDevice.jobs().front();
  EXPECT_EQ(page.substr(0, 2), "\x1b@") << "the raw job reaches the device untouched";
  EXPECT_THAT(page, HasSubstr(kQueue));
  auto validate = httpDo(apiPort, "GET", std::string("/api/printer/") + kQueue + "/validate");
  EXPECT_THAT(validate.body, HasSubstr("true"));

  // An order from the platform's stream at the kitchen printer.
  auto saved = httpDo(apiPort, "POST", "/api/config/printers", {{"Content-Type", "application/json"}},
                      "{\"printerId\":\"" + kitchen.printerID() +
                          "\",\"friendlyName\":\"Kitchen\",\"isActive\":true,\"purposes\":[\"receipt\"],"
                          "\"printSettings\":{\"paperWidth\":80,\"fontSize\":\"normal\",\"alignment\":\"left\"}}");
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto connect = httpDo(apiPort, "POST", "/api/sse/connect", {{"Content-Type", "application/json"}},
                        "{\"apiKey\":\"" + platform.apiKey() + "\",\"businessId\":\"" + platform.businessId() + "\"}");
  ASSERT_EQ(connect.status, 200) << connect.body;
  ASSERT_TRUE(platform.waitForStreams(1, 30s)) << "no order stream from the service";
  platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson("order-wine", 4242, "INPROGRESS"));
  ASSERT_TRUE(kitchen.waitForJobs(1, 30s)) << "the order did not reach the kitchen printer";
  EXPECT_THAT(kitchen.jobs().front(), HasSubstr("4242"));

  Outcome stop = wine.run("wine", {"net", "stop", "BrivexPrinter"}, 120s);
  EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
  EXPECT_TRUE(platform.waitForNoOpenStreams(30s)) << "the stream stays open after the stop";
  std::ifstream log(wine.driveC() / "ProgramData" / "BrivexPrinter" / "main.log");
  std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(logText, HasSubstr("Starting Brivex Printer v2.2.7"));
  EXPECT_THAT(logText, HasSubstr("Waiting for system initialization (30 seconds)..."));

  Outcome uninstall = wine.run("wine", {winExe, "-uninstall"});
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_THAT(uninstall.out, HasSubstr("Service uninstalled successfully"));
  Outcome uninstallAgain = wine.run("wine", {winExe, "-uninstall"});
  EXPECT_EQ(uninstallAgain.status, 1);
  EXPECT_THAT(uninstallAgain.err, HasSubstr("service BrivexPrinter not installed: "));

  std::printf("Wine smoke test took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace brivex::apitest
