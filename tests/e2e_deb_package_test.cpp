// The Debian package, made from this build tree the way `--target package` makes it
// (cpack over the release tree's install rules), then installed for real on this
// machine: lintian, the files and control fields, dpkg -i, the executable and its unit,
// -install refusing beside the package, an upgrade keeping the state, dpkg -r keeping
// /var/lib/brivex-printer and dpkg -P removing it. Needs root and a machine without the
// package; a state directory already there (a developer's run of the agent as root, say)
// is set aside for the test and put back afterwards, also when the test fails. Skipped on
// a developer machine that cannot run it, failed under CI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/build_info.hpp"
#include "service/systemd_unit.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/real_part.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace brivex {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const fs::path kStateDir = "/var/lib/brivex-printer";
const fs::path kWantsLink = "/etc/systemd/system/multi-user.target.wants/brivex-printer.service";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            std::chrono::seconds timeout = 240s) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  test::ChildProcess child("/usr/bin/env", all, env);
  auto status = child.wait(timeout);
  return Outcome{status.value_or(-1), child.stdoutText(), child.stderrText()};
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Known to dpkg in any state short of purged (installed, or removed with its scripts).
bool packageKnown() {
  const std::string status = run("dpkg-query", {"-W", "-f=${Status}", "brivex-printer"}).out;
  return !status.empty() && !status.ends_with("not-installed");
}

// Makes the package from the release tree under `version` into `dir`; its path.
fs::path makePackage(const std::string& version, const fs::path& dir) {
  Outcome packed =
      run("cpack", {"--config", test::binaryDir() + "/CPackConfig.cmake", "-R", version, "-B", dir.string()});
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  const fs::path deb = dir / ("brivex-printer_" + version + "_amd64.deb");
  EXPECT_TRUE(fs::exists(deb)) << packed.out;
  return deb;
}

// A state directory that was there before the test, moved beside itself for the test's
// time and put back when this ends (after PurgeAtEnd, declared after it, has cleaned up).
// A set-aside copy left by a run that was killed is put back first.
class SetAsideState {
 public:
  static inline const fs::path kAside = kStateDir.string() + ".set-aside-by-test";

  /// Empty when the state directory is out of the way (or was never there); else why not.
  std::string setAside() {
    std::error_code ec;
    if (fs::exists(kAside, ec)) {
      if (fs::exists(kStateDir, ec)) {
        return "both " + kStateDir.string() + " and " + kAside.string() +
               " (left by an interrupted run) exist: keep the one you want and remove the other";
      }
      fs::rename(kAside, kStateDir, ec);
      if (ec) return "cannot put back " + kAside.string() + ": " + ec.message();
    }
    if (!fs::exists(kStateDir, ec)) return "";
    fs::rename(kStateDir, kAside, ec);
    if (ec) return "cannot set " + kStateDir.string() + " aside for the test: " + ec.message();
    moved_ = true;
    return "";
  }

  ~SetAsideState() {
    if (!moved_) return;
    std::error_code ec;
    fs::remove_all(kStateDir, ec);
    fs::rename(kAside, kStateDir, ec);
    if (ec) ADD_FAILURE() << "could not put " << kStateDir << " back from " << kAside << ": " << ec.message();
  }

 private:
  bool moved_ = false;
};

// Whatever happens, the machine ends without the package and its state.
struct PurgeAtEnd {
  ~PurgeAtEnd() {
    run("dpkg", {"--purge", "brivex-printer"});
    std::error_code ec;
    fs::remove_all(kStateDir, ec);
  }
};

TEST(DebianPackage, BuildsCleanInstallsUpgradesKeepingStateAndRemovesAsDebianDoes) {
  const auto started = std::chrono::steady_clock::now();
  std::string missing;
  for (const char* tool : {"cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "systemd-analyze"}) {
    if (missing.empty() && test::programOnPath(tool).empty()) missing = std::string(tool) + " is not installed";
  }
  if (missing.empty() && ::geteuid() != 0) missing = "dpkg -i needs root";
  if (!missing.empty()) {
    BRIVEX_SKIP_WITHOUT_REAL_PART(missing);
    return;
  }
  // Not a missing part: the machine is in use, and the test says so in CI too.
  if (packageKnown()) {
    if (test::runningInCI())
      FAIL() << "brivex-printer is installed on this machine: remove it (dpkg -P) to run this test";
    GTEST_SKIP() << "brivex-printer is installed on this machine: not touched";
  }
  SetAsideState aside;
  if (const std::string why = aside.setAside(); !why.empty()) FAIL() << why;

  test::TempDir tmp("brivex-deb-");
  const std::string version(build::Version);
  const fs::path deb = makePackage(version, tmp.dir() / "new");
  // The same executable under a lower version: what an earlier release left installed.
  const fs::path previous = makePackage(version + "~previous", tmp.dir() / "previous");
  ASSERT_FALSE(HasFailure());

  // lintian: no error and no warning.
  Outcome lint = run("lintian", {"--fail-on", "error,warning", deb.string()});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_THAT(lint.out, AllOf(Not(HasSubstr("E: ")), Not(HasSubstr("W: ")))) << lint.out;

  // Control fields.
  const struct {
    const char* field;
    std::vector<std::string> has;
  } fields[] = {
      {"Package", {"brivex-printer"}},
      {"Version", {version}},
      {"Architecture", {"amd64"}},
      {"Depends", {"libc6 (>=", "libcurl4 (>=", "libcups2 (>=", "libstdc++6 (>="}},
      {"Recommends", {"cups"}},
      {"Section", {"net"}},
      {"Priority", {"optional"}},
      {"Maintainer", {"<", "@"}},
      {"Homepage", {"https://"}},
      {"Description", {"restaurant printing agent", "\n Brivex Printer receives", "\n .\n"}},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    Outcome value = run("dpkg-deb", {"-f", deb.string(), f.field});
    EXPECT_EQ(value.status, 0) << value.err;
    for (const auto& part : f.has) EXPECT_THAT(value.out, HasSubstr(part));
  }

  // Contents: the executable, the unit, the documentation; no state.
  Outcome listing = run("dpkg-deb", {"-c", deb.string()});
  for (const char* path : {"./usr/bin/brivex-printer", "./lib/systemd/system/brivex-printer.service",
                           "./usr/share/doc/brivex-printer/copyright", "./usr/share/doc/brivex-printer/changelog.gz",
                           "./usr/share/man/man1/brivex-printer.1.gz"}) {
    EXPECT_THAT(listing.out, HasSubstr(std::string(" ") + path + "\n")) << listing.out;
  }
  EXPECT_THAT(listing.out, Not(HasSubstr("./var/"))) << "the state directory is not the package's";
  Outcome scripts = run("dpkg-deb", {"-I", deb.string()});
  EXPECT_THAT(scripts.out, AllOf(HasSubstr("postinst"), HasSubstr("prerm"), HasSubstr("postrm")));

  PurgeAtEnd purge;
  // An earlier release, and state the agent wrote under it.
  Outcome first = run("dpkg", {"-i", previous.string()});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(fs::is_symlink(kWantsLink)) << "enabled for the next boot";
  fs::create_directories(kStateDir);
  const std::string printers = "[{\"printerId\":\"network_192.168.1.50_9100\",\"friendlyName\":\"Kitchen\"}]\n";
  std::ofstream(kStateDir / "printers.json") << printers;

  // The upgrade.
  Outcome upgrade = run("dpkg", {"-i", deb.string()});
  ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
  EXPECT_EQ(run("dpkg-query", {"-W", "-f=${Version}", "brivex-printer"}).out, version);
  EXPECT_EQ(readText(kStateDir / "printers.json"), printers);
  EXPECT_TRUE(fs::is_symlink(kWantsLink));

  Outcome shown = run("/usr/bin/brivex-printer", {"-version"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("Brivex Printer v" + version + "\n"));

  // The unit is -install's, for /usr/bin/brivex-printer, bar the comment naming who
  // installed it; systemd takes it as it is.
  const std::string unit = readText(std::string(service::PackageUnitPath));
  auto own = service::systemdUnit("/usr/bin/brivex-printer");
  ASSERT_TRUE(own);
  EXPECT_EQ(unit.substr(unit.find('\n')), own->substr(own->find('\n')));
  EXPECT_THAT(unit, HasSubstr("\nExecStart=/usr/bin/brivex-printer\n"));
  Outcome verify = run("systemd-analyze", {"verify", std::string(service::PackageUnitPath)});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.err, "");

  // -install beside the package: refused, whatever unit directory it is pointed at.
  test::TempDir units("brivex-units-");
  Outcome install = run("/usr/bin/brivex-printer", {"-install"},
                        {"BRIVEX_SYSTEMD_UNIT_DIR=" + units.dir().string(), "BRIVEX_SYSTEMCTL=/bin/false"});
  EXPECT_EQ(install.status, 1);
  EXPECT_THAT(install.err, HasSubstr("Failed to install service: service BrivexPrinter already exists: installed by "
                                     "the brivex-printer package (/lib/systemd/system/brivex-printer.service)"));
  EXPECT_TRUE(fs::is_empty(units.dir()));

  // Removal: the executable, the unit and the enablement go; the state stays.
  Outcome removed = run("dpkg", {"-r", "brivex-printer"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists("/usr/bin/brivex-printer"));
  EXPECT_FALSE(fs::exists(std::string(service::PackageUnitPath)));
  EXPECT_FALSE(fs::is_symlink(kWantsLink)) << "disabled";
  EXPECT_FALSE(fs::is_symlink("/etc/systemd/system/brivex-printer.service")) << "not masked: -install may follow";
  EXPECT_EQ(readText(kStateDir / "printers.json"), printers);

  // Purge: the state goes too.
  Outcome purged = run("dpkg", {"-P", "brivex-printer"});
  ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
  EXPECT_FALSE(fs::exists(kStateDir));
  EXPECT_FALSE(packageKnown());

  std::printf("Debian package test took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace brivex
