#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brivex::test {

/// A child process with its standard output and standard error captured through pipes.
/// The destructor kills a child that is still running.
class ChildProcess {
 public:
  /// Starts `program` with `args` (not including the program name) and extra
  /// environment entries ("NAME=value") on top of this process's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Sends `signal` to the child.
  void signal(int sig);
  /// Waits for the child to end; its exit status, or none after `timeout` (the child
  /// keeps running). A child ended by a signal gives 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  /// Reads standard error until a line containing `needle` arrives; that line, or none
  /// after `timeout` or when the stream ends.
  std::optional<std::string> waitForStderrLine(const std::string& needle, std::chrono::milliseconds timeout);
  /// What standard error brought so far, without reading more (lines the waits above
  /// have passed over included).
  const std::string& stderrSoFar() const { return errText_; }
  /// Everything read so far, after draining what is available until the child ends.
  std::string stdoutText();
  std::string stderrText();

 private:
  void drain(int fd, std::string& into, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::string outText_;
  std::string errText_;
  std::size_t errScanned_ = 0;
};

}  // namespace brivex::test
