/*
 * Starts a program with its output and error streams on pipes, then reads those pipes and polls
 * for the exit on demand, with no helper thread. Bytes from standard error collect in one buffer
 * shared by the line search and the full drain, so neither loses what the other read. The exit
 * status is stored the first time the child is reaped, and the other methods consult it to tell
 * whether the child's pid may still be used.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brivex::test {

using namespace std::chrono;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies at 1 and 2 do not
  // inherit that flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  // All strings are stored before any pointer is taken, because a growing vector would move them
  // and leave argv dangling.
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + " failed: " + std::to_string(rc));
}

ChildProcess::~ChildProcess() {
  // Without a status the child has not been reaped, so its pid cannot have passed to another
  // process.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  ::close(out_);
  ::close(err_);
}

void ChildProcess::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // Checked after waitpid, so a zero timeout still looks once.
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return status_;
}

void ChildProcess::drain(int fd, std::string& into, milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
}

std::optional<std::string> ChildProcess::waitForStderrLine(const std::string& needle, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  for (;;) {
    for (;;) {
      auto nl = errText_.find('\n', errScanned_);
      if (nl == std::string::npos) break;
      std::string line = errText_.substr(errScanned_, nl - errScanned_);
      // Moves past each complete line, matching or not, so a later call never returns it again; an
      // unfinished line stays until its line feed arrives.
      errScanned_ = nl + 1;
      if (line.find(needle) != std::string::npos) return line;
    }
    auto now = steady_clock::now();
    if (now >= deadline) return std::nullopt;
    pollfd p{err_, POLLIN, 0};
    // The cast rounds down, so the added 1 turns a remaining 0.4 ms into a 1 ms wait instead of a
    // busy loop.
    int ready = ::poll(&p, 1, static_cast<int>(duration_cast<milliseconds>(deadline - now).count()) + 1);
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    errText_.append(buf, static_cast<size_t>(n));
  }
}

std::string ChildProcess::stdoutText() {
  for (int i = 0; i < 1000; ++i) {
    std::size_t before = outText_.size();
    drain(out_, outText_, milliseconds(status_ ? 0 : 10));
    // The end is noticed only after a drain, so at least one more round collects the child's last
    // output before an empty round stops the loop.
    if (status_ && outText_.size() == before) break;
    if (!status_) wait(milliseconds(0));
  }
  return outText_;
}

std::string ChildProcess::stderrText() {
  for (int i = 0; i < 1000; ++i) {
    std::size_t before = errText_.size();
    drain(err_, errText_, milliseconds(status_ ? 0 : 10));
    if (status_ && errText_.size() == before) break;
    if (!status_) wait(milliseconds(0));
  }
  return errText_;
}

}  // namespace brivex::test
