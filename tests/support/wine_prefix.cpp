/*
 * Runs Wine programs for tests by building shell command lines and reading their output back from
 * files. The constructor only makes a private directory under /tmp; boot() then fills the prefix
 * and leaves a wineserver running for later run() and startInBackground() calls. Both put the
 * environment() settings before the program. The destructor stops the server before it deletes the
 * directory.
 */
#include "support/wine_prefix.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/strings.hpp"

namespace brivex::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : split(path != nullptr ? path : "", ':')) {
    fs::path candidate = fs::path(dir) / name;
    // An empty PATH entry is skipped, not taken as the current directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

WinePrefix::WinePrefix(std::string cupsServer) : cupsServer_(std::move(cupsServer)) {
  // mkdtemp() writes the final name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/brivex-wine-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  prefix_ = dir_ / "prefix";
}

WinePrefix::~WinePrefix() {
  // Must come before the removal: Windows processes may still be writing there, and run() itself
  // needs dir_ for its output files.
  run("wineserver", {"-k"}, 60s);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string WinePrefix::boot() {
  WineOutcome booted = run("wineboot", {"-i"}, 300s);
  if (booted.status != 0) return "wineboot -i: status " + std::to_string(booted.status) + ": " + booted.err;
  // The server stays up between the commands until `wineserver -k` (a fresh one: the
  // boot's own server is let go first).
  if (run("wineserver", {"-w"}, 120s).status != 0) return "wineserver -w failed";
  if (run("wineserver", {"-p"}, 60s).status != 0) return "wineserver -p failed";
  return {};
}

std::vector<std::string> WinePrefix::environment() const {
  // An override with nothing after "=" disables mscoree and mshtml, so booting does not stop to
  // offer Mono or Gecko.
  std::vector<std::string> env = {"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=", "LC_ALL=C.UTF-8"};
  if (!cupsServer_.empty()) env.push_back("CUPS_SERVER=" + cupsServer_);
  return env;
}

WineOutcome WinePrefix::run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds timeout) const {
  std::string command = "env -u DISPLAY";
  for (const auto& e : environment()) command += " " + quote(e);
  command += " timeout " + std::to_string(timeout.count()) + " " + quote(programOnPath(program));
  for (const auto& a : args) command += " " + quote(a);
  // Each call overwrites these two files, so calls on one object must not overlap.
  const fs::path out = dir_ / "out.txt";
  const fs::path err = dir_ / "err.txt";
  command += " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
  WineOutcome o;
  const int status = std::system(command.c_str());
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = readText(out);
  o.err = readText(err);
  std::erase(o.out, '\r');
  std::erase(o.err, '\r');
  return o;
}

// The trailing "&" makes the shell return at once, so true does not tell whether the program
// itself ran well; its log shows that. No timeout applies here.
bool WinePrefix::startInBackground(const std::vector<std::string>& args, const std::string& logName) const {
  std::string command = "env -u DISPLAY";
  for (const auto& e : environment()) command += " " + quote(e);
  command += " " + quote(programOnPath("wine"));
  for (const auto& a : args) command += " " + quote(a);
  command += " </dev/null >" + quote((dir_ / logName).string()) + " 2>&1 &";
  return std::system(command.c_str()) == 0;
}

std::string WinePrefix::log(const std::string& logName) const { return readText(dir_ / logName); }

std::string WinePrefix::windowsPath(const fs::path& unixPath) {
  std::string path = "Z:" + fs::absolute(unixPath).string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Closes the quotes around an inner quote and reopens them: it's becomes 'it'\''s'. An empty
// argument becomes '' and so keeps its place.
std::string WinePrefix::quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string WinePrefix::readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace brivex::test
