/*
 * Runs a throwaway cupsd whose files all sit in one temporary directory, and drives it with the
 * CUPS command-line tools and libcups over its Unix socket. The constructor goes through checks,
 * directory, configuration, start and a wait for the socket; the first step that fails records a
 * reason and leaves the harness not running. Queue changes need a running scheduler and report
 * errors as text, with an empty string for success. A separate scoped object redirects libcups
 * through the environment and puts the earlier setting back.
 */
#include "support/cupsd_harness.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace brivex::test {

namespace {

constexpr const char* cupsdPath = "/usr/sbin/cupsd";
constexpr const char* lpadminPath = "/usr/sbin/lpadmin";
constexpr const char* systemServerBin = "/usr/lib/cups";

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string, so callers can append logs that may not
// exist.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Starts `argv` with standard output and error going to `logPath`. -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Opened for appending, and standard error is then duplicated from it, so both streams share one
  // file in the order they were written.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search takes place, so the first argument must be the program's path.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool socketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the size minus one keep the path terminated; a longer path would be
  // cut. The harness's own path, "/tmp/brivex-cupsd." plus six characters and "/cups.sock", has 34
  // characters.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// cupsd runs its backends from ServerBin/backend. A directory of our own holds the
// system's socket backend under its own name and under "cups-pdf", so a queue can look
// like the CUPS-PDF printer without that package.
bool makeServerBin(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir + "/backend", ec);
  if (ec) return false;
  for (const char* sub : {"daemon", "filter", "cgi-bin", "notifier", "driver", "monitor"}) {
    const std::string target = std::string(systemServerBin) + "/" + sub;
    // A folder this system lacks is left out; only a missing socket backend makes the function
    // fail.
    if (fs::exists(target)) fs::create_directory_symlink(target, dir + "/" + sub, ec);
  }
  const std::string socketBackend = std::string(systemServerBin) + "/backend/socket";
  if (!fs::exists(socketBackend)) return false;
  fs::create_symlink(socketBackend, dir + "/backend/socket", ec);
  fs::create_symlink(socketBackend, dir + "/backend/cups-pdf", ec);
  return true;
}

}  // namespace

CupsdHarness::CupsdHarness() {
  if (::access(cupsdPath, X_OK) != 0) {
    skipReason_ = std::string("cupsd is not installed (") + cupsdPath + ")";
    return;
  }
  if (::access(lpadminPath, X_OK) != 0) {
    skipReason_ = std::string("lpadmin is not installed (") + lpadminPath + ")";
    return;
  }
  // mkdtemp writes the final name into this array, so it has to be writable.
  char pattern[] = "/tmp/brivex-cupsd.XXXXXX";
  if (!::mkdtemp(pattern)) {
    skipReason_ = std::string("cannot create a temporary directory: ") + std::strerror(errno);
    return;
  }
  // Set as soon as the directory exists, so the destructor removes it even when a later step
  // fails.
  dir_ = pattern;
  // Backends run as the unprivileged CUPS user and must reach the spool below.
  ::chmod(dir_.c_str(), 0755);
  socket_ = dir_ + "/cups.sock";
  for (const char* sub : {"/spool", "/cache", "/state", "/log", "/tmp"}) ::mkdir((dir_ + sub).c_str(), 0755);
  ::chmod((dir_ + "/tmp").c_str(), 01777);
  if (!makeServerBin(dir_ + "/bin")) {
    skipReason_ = std::string("the CUPS socket backend is not installed under ") + systemServerBin;
    return;
  }

  // With no authentication and a policy that allows every operation by default, the tools can add
  // and stop queues without a password prompt.
  const std::string cupsd = "Listen " + socket_ +
                            "\n"
                            "LogLevel debug\n"
                            "Browsing Off\n"
                            "BrowseLocalProtocols none\n"
                            "WebInterface No\n"
                            "DefaultAuthType None\n"
                            "MaxRequestSize " +
                            std::to_string(maxRequestBytes) +
                            "\n"
                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  // Each path points into the temporary directory, which keeps the spool, state and logs apart
  // from those of a system scheduler.
  const std::string files =
      "ServerRoot " + dir_ + "\nServerBin " + dir_ + "/bin\nRequestRoot " + dir_ + "/spool\nCacheDir " + dir_ +
      "/cache\nStateDir " + dir_ + "/state\nTempDir " + dir_ + "/tmp\nErrorLog " + dir_ + "/log/error_log\nAccessLog " +
      dir_ + "/log/access_log\nPageLog " + dir_ + "/log/page_log\nPrintcap " + dir_ + "/printcap\nFileDevice No\n";
  if (!writeFile(dir_ + "/cupsd.conf", cupsd) || !writeFile(dir_ + "/cups-files.conf", files)) {
    skipReason_ = "cannot write the cupsd configuration in " + dir_;
    return;
  }

  // With -f cupsd stays in the foreground, so this pid is the scheduler itself and can be waited
  // for and signalled.
  pid_ = spawn({cupsdPath, "-f", "-c", dir_ + "/cupsd.conf", "-s", dir_ + "/cups-files.conf"}, dir_ + "/log/stderr");
  if (pid_ < 0) {
    skipReason_ = std::string("cannot start cupsd: ") + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An early exit is looked for before the socket, so a refused configuration is reported at
    // once instead of after 15 s. This call also reaps the process, hence the reset to -1 that
    // keeps the destructor from signalling a stale pid.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      skipReason_ = "cupsd cannot run here; it exited at start:\n" + readFile(dir_ + "/log/stderr") + errorLog();
      return;
    }
    if (socketAnswers(socket_)) {
      running_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pid is kept here, so the destructor still stops a scheduler that was merely too slow.
  skipReason_ = "cupsd did not open its socket within 15 s:\n" + errorLog();
}

CupsdHarness::~CupsdHarness() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    // Allows 500 rounds of 10 ms, about 5 s, for an orderly shutdown before SIGKILL. The process
    // is reaped before its directory is deleted, so it cannot write there during the removal.
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string CupsdHarness::runTool(const std::vector<std::string>& args) {
  if (!running_) return "cupsd is not running";
  // All tool runs use this one file, and spawn appends to it; removing it first keeps an earlier
  // tool's output out of this result.
  const std::string log = dir_ + "/log/tool";
  ::unlink(log.c_str());
  pid_t pid = spawn(args, log);
  if (pid < 0) return "cannot start " + args[0] + ": " + std::strerror(errno);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string output = readFile(log);
  // A tool that fails silently still gives a non-empty text, since empty means success to the
  // callers.
  return output.empty() ? args[0] + " failed" : output;
}

std::string CupsdHarness::addRawQueue(const std::string& name, const std::string& deviceURI) {
  // The position of -E matters: after -p it enables the queue and lets it accept jobs, while
  // before -p it would ask for encryption.
  return runTool({lpadminPath, "-h", socket_, "-p", name, "-E", "-v", deviceURI});
}

std::string CupsdHarness::stopQueue(const std::string& name) {
  return runTool({"/usr/sbin/cupsdisable", "-h", socket_, name});
}

std::vector<int> CupsdHarness::jobStates(const std::string& queue) const {
  std::vector<int> states;
  // Connects straight to the harness's socket, so the result does not depend on CUPS_SERVER. An
  // empty list can mean a failed connection as well as a queue without jobs.
  http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return states;
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, and the last argument includes finished ones. On an
  // error the count is -1 and the loop adds nothing.
  int count = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < count; ++i) states.push_back(jobs[i].state);
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return states;
}

std::string CupsdHarness::errorLog() const { return dir_.empty() ? "" : readFile(dir_ + "/log/error_log"); }

ScopedCupsServer::ScopedCupsServer(const std::string& server) {
  if (const char* old = std::getenv("CUPS_SERVER")) {
    // Kept apart from the text so that a variable set to an empty value is restored as such, while
    // one that was not set is removed again.
    hadPrevious_ = true;
    previous_ = old;
  }
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  // libcups remembers the server per thread; forget it so the variable is read again.
  cupsSetServer(nullptr);
}

ScopedCupsServer::~ScopedCupsServer() {
  if (hadPrevious_) {
    ::setenv("CUPS_SERVER", previous_.c_str(), 1);
  } else {
    ::unsetenv("CUPS_SERVER");
  }
  // Makes this thread drop the temporary server too; otherwise it would go on using the remembered
  // one despite the restored variable.
  cupsSetServer(nullptr);
}

}  // namespace brivex::test
