#pragma once
// A private CUPS scheduler for tests: /usr/sbin/cupsd in the foreground with its own
// configuration, spool, cache, state and logs in a temporary directory, listening only
// on a Unix domain socket there. The system's CUPS configuration and any system cupsd
// are never touched.
//
//   static CupsdHarness* cupsd = new CupsdHarness();      // once per test binary
//   if (!cupsd->running()) BRIVEX_SKIP_WITHOUT_REAL_PART(cupsd->skipReason());
//   ScopedCupsServer use(cupsd->socketPath());            // libcups now talks to it
//   cupsd->addRawQueue("Kitchen", "socket://127.0.0.1:" + std::to_string(port));

#include <sys/types.h>

#include <string>
#include <vector>

namespace brivex::test {

class CupsdHarness {
 public:
  /// Starts cupsd and waits (up to 15 s) until it answers on its socket. When it cannot
  /// run here, `running()` is false and `skipReason()` says why.
  CupsdHarness();
  /// Stops cupsd and removes the directory.
  ~CupsdHarness();
  CupsdHarness(const CupsdHarness&) = delete;
  CupsdHarness& operator=(const CupsdHarness&) = delete;

  bool running() const { return running_; }
  const std::string& skipReason() const { return skipReason_; }
  /// The scheduler's socket, the value for CUPS_SERVER.
  const std::string& socketPath() const { return socket_; }
  /// The scheduler refuses requests larger than this (so tests can make a job fail).
  static constexpr std::size_t maxRequestBytes = 1024 * 1024;

  /// Adds an enabled raw queue (no driver) with `deviceURI`, as `lpadmin -p NAME -E -v URI`
  /// does. Empty on success, else lpadmin's output.
  std::string addRawQueue(const std::string& name, const std::string& deviceURI);

  /// Stops the queue (printer-state "stopped"), as `cupsdisable NAME` does; it keeps
  /// taking jobs and holds them. Empty on success, else the tool's output.
  std::string stopQueue(const std::string& name);

  /// The IPP job-state of every job of `queue` (3 pending .. 9 completed), oldest first.
  std::vector<int> jobStates(const std::string& queue) const;

  /// The scheduler's error log (for failure messages).
  std::string errorLog() const;

 private:
  /// Runs a CUPS tool to its end; empty on success, else its output.
  std::string runTool(const std::vector<std::string>& args);

  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string skipReason_;
};

/// Points libcups at `server` (a socket path or host) while alive: on this thread and on
/// threads that start using libcups later. Restores the previous setting afterwards.
class ScopedCupsServer {
 public:
  explicit ScopedCupsServer(const std::string& server);
  ~ScopedCupsServer();
  ScopedCupsServer(const ScopedCupsServer&) = delete;
  ScopedCupsServer& operator=(const ScopedCupsServer&) = delete;

 private:
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace brivex::test
