#pragma once
// A Wine prefix of its own for the tests that run the Windows build: headless (no
// DISPLAY, WINEDEBUG=-all), in a temporary directory, UTF-8 on the Unix side, with a
// persistent wineserver that the destructor ends (`wineserver -k`) together with every
// Windows process it still runs.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace brivex::test {

/// Exit status and output of one command.
struct WineOutcome {
  int status = -1;
  std::string out;  // CR LF turned into LF
  std::string err;
};

/// The full path of `name` on PATH, empty when it is not there.
std::string programOnPath(const std::string& name);

class WinePrefix {
 public:
  /// Makes the directory; `cupsServer`, when given, is the CUPS_SERVER its processes see.
  explicit WinePrefix(std::string cupsServer = "");
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  /// Boots the prefix (`wineboot -i`) and keeps a fresh wineserver up until the end.
  /// An empty text when that worked, else what went wrong.
  std::string boot();

  /// Runs `program` (looked up on PATH: wine, wineserver, wineboot) with `args` in the
  /// prefix and waits for it. Output goes through files: Wine's helper processes
  /// (wineserver, services.exe) outlive the command and would hold pipes open.
  WineOutcome run(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::seconds timeout = std::chrono::seconds(300)) const;

  /// Starts `wine` with `args` in the background; its output goes to `logName` here.
  /// False when the shell could not start it.
  bool startInBackground(const std::vector<std::string>& args, const std::string& logName) const;

  /// The text of a file in the prefix's temporary directory (a background log).
  std::string log(const std::string& logName) const;

  /// The Unix path of C:.
  std::filesystem::path driveC() const { return prefix_ / "drive_c"; }
  /// The temporary directory that holds the prefix, for the test's own files.
  const std::filesystem::path& dir() const { return dir_; }
  /// Where the prefix is (WINEPREFIX).
  const std::filesystem::path& prefix() const { return prefix_; }

  /// The Windows name of a Unix path (through drive Z:).
  static std::string windowsPath(const std::filesystem::path& unixPath);

  static std::string readText(const std::filesystem::path& path);

 private:
  std::vector<std::string> environment() const;
  static std::string quote(const std::string& s);

  std::filesystem::path dir_;
  std::filesystem::path prefix_;
  std::string cupsServer_;
};

}  // namespace brivex::test
