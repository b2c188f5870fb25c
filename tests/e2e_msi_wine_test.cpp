// The Windows installer under Wine, headless in a fresh prefix: the MSI built with wixl
// from the `windows-smoke` executable (BRIVEX_WINDOWS_EXE overrides), installed with
// `msiexec /i … /qn`; its files, the service's registration and the Apps & features
// entry; the service started by Wine's service manager and its API answering on 9700
// from Linux, logging to ProgramData\BrivexPrinter\main.log; `net stop` and `net start`;
// a higher version of the same executable installed over it; `msiexec /x`. The
// configuration written before the upgrade survives both the upgrade and the removal.
// First, -console given to a start by the service manager keeps the agent a console.
// Without Wine, wixl or the executable the test is skipped on a developer machine and
// fails under CI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/build_info.hpp"
#include "support/api_test_helpers.hpp"
#include "support/build_paths.hpp"
#include "support/real_part.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace brivex::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using test::WinePrefix;

constexpr std::uint16_t kPort = 9700;
const std::string kServiceKey = "HKLM\\System\\CurrentControlSet\\Services\\BrivexPrinter";
const std::string kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

fs::path windowsExecutable() {
  if (const char* given = std::getenv("BRIVEX_WINDOWS_EXE"); given != nullptr && *given != '\0') return given;
  return fs::path(test::sourceDir()) / "build" / "windows-smoke" / "src" / "brivex-printer.exe";
}

// The version with its last number one higher: 2.2.7 gives 2.2.8.
std::string higherVersion(const std::string& version) {
  std::smatch m;
  if (!std::regex_search(version, m, std::regex("^(.*?)(\\d+)(\\D*)$"))) return version + ".1";
  return m[1].str() + std::to_string(std::stoi(m[2].str()) + 1);
}

std::optional<HttpReply> tryGet(std::uint16_t port, const std::string& target) {
  try {
    return httpDo(port, "GET", target);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Waits until the API on 9700 answers (`up`) or refuses (not `up`). The service waits
// 30 seconds for the system before it starts its server.
bool waitForApi(bool up, std::chrono::seconds timeout = 120s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    auto reply = tryGet(kPort, "/api/version");
    if (up == (reply && reply->status == 200)) return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

// The processes of this prefix whose command line names the agent (Wine shows a
// Windows process's command line in /proc).
int agentProcesses(const WinePrefix& wine) {
  int count = 0;
  const std::string prefixEntry = "WINEPREFIX=" + wine.prefix().string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = WinePrefix::readText(entry.path() / "cmdline");
    if (cmdline.find("brivex-printer.exe") == std::string::npos) continue;
    std::string environ = WinePrefix::readText(entry.path() / "environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    if ((environ + "\n").find(prefixEntry + "\n") != std::string::npos) ++count;
  }
  return count;
}

bool waitForAgentProcesses(const WinePrefix& wine, int expected, std::chrono::seconds timeout = 60s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (agentProcesses(wine) == expected) return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

// The keys under `key` (and their values, one block each) that name "Brivex Printer".
std::vector<std::string> registryEntries(const WinePrefix& wine, const std::string& key) {
  test::WineOutcome all = wine.run("wine", {"reg", "query", key, "/s"});
  std::vector<std::string> entries;
  std::string block;
  std::istringstream lines(all.out + "HKEY_END\n");
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("HKEY_")) {
      if (block.find("Brivex Printer") != std::string::npos) entries.push_back(block);
      block.clear();
    }
    block += line + "\n";
  }
  return entries;
}

// The Apps & features entries.
std::vector<std::string> appsEntries(const WinePrefix& wine) { return registryEntries(wine, kUninstallKey); }

// The installed "Brivex Printer Manager" links: in the Start menu of all users on
// Windows; Wine's installer puts the per-machine Programs folder in the installing
// user's profile.
std::vector<fs::path> startMenuLinks(const WinePrefix& wine) {
  std::vector<fs::path> links;
  for (const auto& entry : fs::recursive_directory_iterator(wine.driveC())) {
    if (entry.path().filename() == "Brivex Printer Manager.url" &&
        entry.path().parent_path().filename() == "Programs") {
      links.push_back(entry.path());
    }
  }
  return links;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(MsiUnderWine, InstallsStartsStopsUpgradesAndRemovesTheServiceKeepingProgramData) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path exe = windowsExecutable();
  std::string missing;
  for (const char* tool : {"wine", "wineserver", "wixl"}) {
    if (missing.empty() && test::programOnPath(tool).empty()) missing = std::string(tool) + " is not installed";
  }
  if (missing.empty() && !fs::exists(exe))
    missing = "no Windows executable at " + exe.string() + " (cmake --build --preset windows-smoke)";
  if (!missing.empty()) {
    BRIVEX_SKIP_WITHOUT_REAL_PART(missing);
    return;
  }
  ASSERT_FALSE(tryGet(kPort, "/api/version")) << "something on this machine already answers on 9700";

  // Two installers of the same executable: this version and a higher one.
  test::TempDir tmp("brivex-msi-");
  const std::string version(build::Version);
  const std::string higher = higherVersion(version);
  const fs::path script = fs::path(test::sourceDir()) / "packaging" / "windows" / "build-msi.sh";
  const fs::path msi = tmp.dir() / ("BrivexPrinter-" + version + "-x64.msi");
  const fs::path msiHigher = tmp.dir() / ("BrivexPrinter-" + higher + "-x64.msi");
  for (const auto& [v, out] : {std::pair{version, msi}, std::pair{higher, msiHigher}}) {
    const std::string command = script.string() + " '" + exe.string() + "' " + v + " '" + out.string() + "' >'" +
                                (tmp.dir() / "wixl.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << WinePrefix::readText(tmp.dir() / "wixl.log");
  }

  WinePrefix wine;
  ASSERT_EQ(wine.boot(), "");
  const fs::path installDir = wine.driveC() / "Program Files" / "Brivex Printer";
  // The service's %ProgramData%\BrivexPrinter. Wine (8.0) gives the processes its
  // service manager starts ProgramData=C:\users\Public (its ALLUSERSPROFILE) where
  // every other process sees C:\ProgramData; the agent follows the variable.
  const fs::path machineData = wine.driveC() / "ProgramData" / "BrivexPrinter";
  const fs::path wineServiceData = wine.driveC() / "users" / "Public" / "BrivexPrinter";
  fs::path programData = machineData;

  // -console wins over the parent test: started by the service manager with -console,
  // the agent runs as a console (log on standard error, so no main.log) and never
  // reaches the dispatcher, and the service manager gives up on the start.
  ASSERT_EQ(wine.run("wine",
                     {"sc", "create", "BrivexConsole", "binPath=", WinePrefix::windowsPath(exe) + " -console -port 0"})
                .status,
            0);
  test::WineOutcome consoleStart = wine.run("wine", {"net", "start", "BrivexConsole"});
  EXPECT_NE(consoleStart.status, 0);
  EXPECT_THAT(consoleStart.out + consoleStart.err, HasSubstr("Service request timeout"));
  EXPECT_TRUE(fs::exists(machineData / "print_journal.log") || fs::exists(wineServiceData / "print_journal.log"))
      << "the agent ran and opened its configuration";
  EXPECT_FALSE(fs::exists(machineData / "main.log"));
  EXPECT_FALSE(fs::exists(wineServiceData / "main.log"));
  EXPECT_EQ(wine.run("wine", {"sc", "delete", "BrivexConsole"}).status, 0);

  const auto installStarted = std::chrono::steady_clock::now();

  test::WineOutcome install = wine.run("wine", {"msiexec", "/i", WinePrefix::windowsPath(msi), "/qn"});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // Files.
  EXPECT_EQ(WinePrefix::readText(installDir / "brivex-printer.exe"), WinePrefix::readText(exe));
  const std::vector<fs::path> links = startMenuLinks(wine);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_THAT(WinePrefix::readText(links[0]), HasSubstr("URL=http://localhost:9700/"));

  // The service's registration, as -install makes it.
  test::WineOutcome registration = wine.run("wine", {"reg", "query", kServiceKey});
  ASSERT_EQ(registration.status, 0) << registration.err;
  EXPECT_THAT(registration.out, HasSubstr("C:\\Program Files\\Brivex Printer\\brivex-printer.exe"));
  EXPECT_THAT(registration.out, HasSubstr("Dnscache\\0Spooler")) << registration.out;
  EXPECT_THAT(registration.out, HasSubstr("Brivex Printer Agent - Handles POS printing for Brivex orders"));
  EXPECT_THAT(registration.out, ContainsRegex("DisplayName +REG_SZ +Brivex Printer\n"));
  EXPECT_THAT(registration.out, HasSubstr("LocalSystem"));
  EXPECT_THAT(registration.out, ContainsRegex("Start +REG_DWORD +0x2\n"));
  EXPECT_THAT(registration.out, ContainsRegex("Type +REG_DWORD +0x10\n"));
  EXPECT_THAT(registration.out, ContainsRegex("ErrorControl +REG_DWORD +0x0\n"));

  // Apps & features.
  auto entries = appsEntries(wine);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0], ContainsRegex("DisplayVersion +REG_SZ +" + version + "\n"));
  EXPECT_THAT(entries[0], ContainsRegex("Publisher +REG_SZ +Brivex\n"));
  // Its icon: the installer publishes ARPPRODUCTICON with the product (Windows shows
  // it in Apps & features as DisplayIcon; Wine's installer keeps it to the product key).
  auto products = registryEntries(wine, "HKLM\\Software\\Classes\\Installer\\Products");
  ASSERT_EQ(products.size(), 1u);
  std::smatch icon;
  ASSERT_TRUE(std::regex_search(products[0], icon, std::regex("ProductIcon +REG_SZ +C:\\\\(.*)\n"))) << products[0];
  std::string iconPath = icon[1];
  std::replace(iconPath.begin(), iconPath.end(), '\\', '/');
  EXPECT_EQ(WinePrefix::readText(wine.driveC() / iconPath),
            WinePrefix::readText(fs::path(test::sourceDir()) / "src" / "resources" / "brivex-printer.ico"));

  // The service runs: the API answers on 9700 and the log is main.log in ProgramData.
  ASSERT_TRUE(waitForApi(true));
  ASSERT_NE(fs::exists(machineData / "main.log"), fs::exists(wineServiceData / "main.log"));
  if (!fs::exists(machineData / "main.log")) programData = wineServiceData;
  std::printf("MSI installed and API up after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - installStarted).count());
  std::string log = WinePrefix::readText(programData / "main.log");
  EXPECT_THAT(log, HasSubstr("Starting Brivex Printer v" + version));
  EXPECT_THAT(log, HasSubstr("Waiting for system initialization (30 seconds)..."));
  EXPECT_EQ(agentProcesses(wine), 1);

  // net stop ends the process; net start brings it back.
  test::WineOutcome stop = wine.run("wine", {"net", "stop", "BrivexPrinter"});
  EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
  EXPECT_TRUE(waitForApi(false));
  EXPECT_TRUE(waitForAgentProcesses(wine, 0)) << "the service process ended";
  test::WineOutcome start = wine.run("wine", {"net", "start", "BrivexPrinter"});
  EXPECT_EQ(start.status, 0) << start.out << start.err;
  ASSERT_TRUE(waitForApi(true)) << WinePrefix::readText(programData / "main.log");
  EXPECT_EQ(count(WinePrefix::readText(programData / "main.log"), "Starting Brivex Printer"), 2);

  // Configuration written through the API, then the higher version over this one.
  auto saved = httpDo(kPort, "POST", "/api/config/printers", {{"Content-Type", "application/json"}},
                      "{\"printerId\":\"network_192.168.1.50_9100\",\"friendlyName\":\"Kitchen\",\"isActive\":true,"
                      "\"purposes\":[\"receipt\"],\"printSettings\":{\"paperWidth\":80,\"fontSize\":1,"
                      "\"alignment\":\"left\"}}");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string printers = WinePrefix::readText(programData / "printers.json");
  ASSERT_THAT(printers, HasSubstr("Kitchen"));

  test::WineOutcome upgrade = wine.run("wine", {"msiexec", "/i", WinePrefix::windowsPath(msiHigher), "/qn"});
  ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
  entries = appsEntries(wine);
  ASSERT_EQ(entries.size(), 1u) << "the older version was replaced, not installed beside";
  EXPECT_THAT(entries[0], ContainsRegex("DisplayVersion +REG_SZ +" + higher + "\n"));
  EXPECT_TRUE(fs::exists(installDir / "brivex-printer.exe"));
  ASSERT_TRUE(waitForApi(true)) << WinePrefix::readText(programData / "main.log");
  EXPECT_TRUE(waitForAgentProcesses(wine, 1));
  EXPECT_EQ(count(WinePrefix::readText(programData / "main.log"), "Starting Brivex Printer"), 3)
      << "the service was restarted onto the new files";
  EXPECT_EQ(WinePrefix::readText(programData / "printers.json"), printers);

  // Removal: service, files and entry go; ProgramData\BrivexPrinter stays. Wine's
  // installer sends the service its stop but, unlike Windows Installer, does not wait for
  // it (the Wait column of the service's stop), so its file removal races the agent's
  // exit for the executable the process still holds. The stop is waited for here first,
  // as Windows Installer waits for it; the upgrade above covered the installer's own stop.
  test::WineOutcome stopBeforeRemoval = wine.run("wine", {"net", "stop", "BrivexPrinter"});
  EXPECT_EQ(stopBeforeRemoval.status, 0) << stopBeforeRemoval.out << stopBeforeRemoval.err;
  EXPECT_TRUE(waitForAgentProcesses(wine, 0)) << "the service process ended";
  test::WineOutcome remove = wine.run("wine", {"msiexec", "/x", WinePrefix::windowsPath(msiHigher), "/qn"});
  ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
  EXPECT_TRUE(waitForApi(false));
  EXPECT_TRUE(waitForAgentProcesses(wine, 0));
  EXPECT_NE(wine.run("wine", {"reg", "query", kServiceKey}).status, 0) << "the service is no longer registered";
  EXPECT_FALSE(fs::exists(installDir / "brivex-printer.exe"));
  EXPECT_TRUE(startMenuLinks(wine).empty());
  EXPECT_TRUE(appsEntries(wine).empty());
  EXPECT_EQ(WinePrefix::readText(programData / "printers.json"), printers);
  EXPECT_TRUE(fs::exists(programData / "main.log"));

  std::printf("MSI test under Wine took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace brivex::test
