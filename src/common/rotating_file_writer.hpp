#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "common/logger.hpp"

namespace brivex {

/// A log file that rotates by size: before a write would take `main.log` past
/// `maxSize`, the file is renamed to `main-<UTC time>.log` and a fresh one started.
/// After each rotation and on the first open, a background task deletes backups beyond
/// the `maxBackups` newest and those older than `maxAge`. A single write larger than
/// `maxSize` is refused.
class RotatingFileWriter final : public LogSink {
 public:
  struct Settings {
    std::string path;
    std::uint64_t maxSize = 5ULL * 1024 * 1024;
    int maxBackups = 3;
    std::chrono::hours maxAge{28 * 24};
    std::function<std::chrono::system_clock::time_point()> clock;  // null: the system clock
  };

  explicit RotatingFileWriter(Settings settings);
  ~RotatingFileWriter() override;
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  /// Appends `data` as it is, rotating first when needed.
  Result<void> Write(std::string_view data);
  void write(std::string_view line) override { (void)Write(line); }

  /// Waits until no clean-up is pending or running (tests).
  void waitForCleanup();

  /// The backup file name for a rotation at `t`: main-2026-01-19T22-07-45.000.log.
  static std::string backupName(const std::string& path, std::chrono::system_clock::time_point t);

 private:
  Result<void> openExistingOrNew(std::size_t writeLen);
  Result<void> openNew();
  void requestCleanup();
  void cleanupLoop();
  void cleanupOnce();
  std::chrono::system_clock::time_point now() const;

  Settings settings_;
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;

  std::mutex cleanupMu_;
  std::condition_variable cleanupCv_;
  bool cleanupPending_ = false;
  bool cleanupRunning_ = false;
  bool stopping_ = false;
  std::thread cleanupThread_;
};

}  // namespace brivex
