#pragma once
// One way to run background work that starts and stops more than once: each `start` is a
// run on a thread of its own with a stop token; `stop` asks the current run to end at its
// next wait; `join` waits for every run. Each run knows its generation, so that it can
// ask whether it is still the current one before it acts on shared state. By default a
// run begins its work only once every earlier run has ended, so that two runs of one
// worker never work side by side, whatever the sequence of starts and stops.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace brivex {

class RestartableWorker {
 public:
  /// Tells runs apart: each `start` gets the next one, starting at 1.
  using Generation = std::uint64_t;
  /// The work of one run: it should return soon after its stop token is raised.
  using Job = std::function<void(std::stop_token stop, Generation generation)>;

  /// When a run begins its work.
  enum class Succession {
    /// Once every earlier run has ended (they were asked to stop when it started).
    afterEarlierRuns,
    /// At once: an earlier run still winding down must check `isCurrent` before it acts.
    atOnce,
  };

  explicit RestartableWorker(Succession succession = Succession::afterEarlierRuns) : succession_(succession) {}
  /// Stops the current run and waits for every run to end.
  ~RestartableWorker();
  RestartableWorker(const RestartableWorker&) = delete;
  RestartableWorker& operator=(const RestartableWorker&) = delete;

  /// Asks the current run to stop (without waiting) and starts a new one that becomes
  /// current. Its `job` is called at once or once every earlier run has ended (see
  /// `Succession`); a run stopped before then ends without calling it. Runs that have ended are joined here, so that
  /// the worker holds no more threads than runs that may still be working. Returns the new run's generation.
  Generation start(Job job);

  /// Asks the current run to stop; there is no current run afterwards. Does not wait.
  void stop();

  /// Waits until every run has ended. Never from inside a run.
  void join();

  /// Whether `generation` is the current run: started and not stopped since.
  bool isCurrent(Generation generation) const;

 private:
  struct Run {
    Generation generation = 0;
    std::stop_source stop;
    std::thread thread;
    /// Set as the run's last act: its thread can be joined without waiting.
    bool ended = false;
  };

  void runOne(const std::shared_ptr<Run>& run, const Job& job);
  /// Joins the threads of runs that have ended. The caller holds `mu_`.
  void reapUnsafe();

  const Succession succession_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  /// Runs not joined yet, oldest first.
  std::vector<std::shared_ptr<Run>> runs_;
  std::shared_ptr<Run> current_;
  Generation lastGeneration_ = 0;
};

}  // namespace brivex
