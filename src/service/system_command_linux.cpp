/*
 * Starts a child process with posix_spawnp, collects its output through one pipe, then reaps it
 * and turns its wait status into success or an error text. Reading runs to end of file before
 * waitpid, so a tool with much to say cannot block on a full pipe while the parent waits for its
 * exit.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "service/system_command.hpp"

extern char** environ;

namespace brivex::service {

namespace {

// Enough of a tool's output to say why it failed; the rest is read and dropped.
constexpr std::size_t MaxOutput = 4096;

// For text of blanks only, the first search finds nothing and everything is erased; the second
// then returns npos, which substr would throw on.
std::string trimmed(std::string text) {
  auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  auto begin = text.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

}  // namespace

Result<void> runSystemCommand(const std::string& program, const std::vector<std::string>& args) {
  // Serves the error messages only; the tool gets its arguments separately through argv, so a
  // blank inside one does not split it.
  std::string commandLine = program;
  for (const auto& a : args) commandLine += " " + a;

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail(Error::wrap(commandLine, Error::fromErrno()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  // The agent holds SIGINT and SIGTERM blocked for its own wait; the tool must not
  // inherit that, or it could not be interrupted.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The store is complete before any pointer into it is taken, as a later insertion could move the
  // strings.
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    // posix_spawnp returns its error number and need not set errno.
    return fail(Error::wrap(commandLine, Error::fromCode(std::error_code(spawned, std::generic_category()))));
  }

  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With 4000 bytes kept and 500 read, 96 are added; later reads only drain the pipe.
    if (text.size() < MaxOutput)
      text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), MaxOutput - text.size()));
  }
  ::close(output[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::wrap(commandLine, Error::fromErrno()));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "ended by signal " + std::to_string(WTERMSIG(status));
  std::string said = trimmed(std::move(text));
  return fail(commandLine + ": " + how + (said.empty() ? "" : ": " + said));
}

}  // namespace brivex::service
