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
// Not here: `net start BrivexPrinter`. Wine gives every process, those its service
// manager starts included, a token with the interactive group (S-1-5-4) and without
// the service group (S-1-5-6), so the agent's interactive-session test answers
// "console" there and the agent never connects to the service dispatcher; Wine's
// service manager then gives up on the start ("Service request timeout."). On Windows
// a service's token carries the service group.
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

  // Through the shell with files for the output: Wine's helper processes (wineserver,
  // services.exe) outlive the command and would hold pipes open.
  Outcome run(const std::string& program, const std::vector<std::string>& args,
              std::chrono::seconds timeout = 300s) const {
    std::string command = "env -u DISPLAY";
    for (const auto& e : environment()) command += " " + quote(e);
    command += " timeout " + std::to_string(timeout.count()) + " " + quote(programOnPath(program));
    for (const auto& a : args) command += " " + quote(a);
    const fs::path out = dir_ / "out.txt";
    const fs::path err = dir_ / "err.txt";
    command += " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
    Outcome o;
    const int status = std::system(command.c_str());
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Windows text output ends lines in CR LF.
    o.out = withoutCarriageReturns(readText(out));
    o.err = withoutCarriageReturns(readText(err));
    return o;
  }

  /// Starts `wine` with `args` in the background; its output goes to `logName` here.
  void startInBackground(const std::vector<std::string>& args, const std::string& logName) const {
    std::string command = "env -u DISPLAY";
    for (const auto& e : environment()) command += " " + quote(e);
    command += " " + quote(programOnPath("wine"));
    for (const auto& a : args) command += " " + quote(a);
    command += " </dev/null >" + quote((dir_ / logName).string()) + " 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string log(const std::string& logName) const { return readText(dir_ / logName); }

  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  static std::string withoutCarriageReturns(std::string s) {
    std::erase(s, '\r');
    return s;
  }

  static std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  if (!missing.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << requireOrSkipMessage(missing);
    GTEST_SKIP() << missing;
  }

  // The executable names its platform in its version output; serve the fake there.
  WinePrefix wine(cupsd.socketPath());
  Outcome boot = wine.run("wineboot", {"-i"}, 300s);
  ASSERT_EQ(boot.status, 0) << boot.err;
  // The server stays up between the commands below until `wineserver -k` (a fresh one:
  // the boot's own server is let go first).
  ASSERT_EQ(wine.run("wineserver", {"-w"}, 120s).status, 0);
  ASSERT_EQ(wine.run("wineserver", {"-p"}, 60s).status, 0);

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
  wine.startInBackground({winExe, "-console", "-port", std::to_string(apiPort)}, "agent.log");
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

}  // namespace
}  // namespace brivex::apitest
