#pragma once
// One agent per configuration directory. Two agents on one directory would print every
// order twice and rewrite each other's journal, so the agent holds an exclusive lock on
// a file in the directory for as long as it runs. The system releases it when the
// process ends, however it ends, so a crash never leaves a stale lock behind.
#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace brivex::host {

/// The lock file's name in the configuration directory. It holds the owner's process id.
inline constexpr const char* kInstanceLockFileName = ".brivex-printer.lock";

/// The held lock; released when destroyed (or when the process ends).
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  /// Takes the lock of `dir` without waiting and writes this process's id into the lock
  /// file. Error "another Brivex Printer agent is using <dir> (process <pid>)" carrying
  /// std::errc::device_or_resource_busy when another process holds it; any other error
  /// means the lock could not be taken at all (the file cannot be created or opened).
  /// Implemented per system: instance_lock_linux.cpp, instance_lock_win.cpp.
  static Result<InstanceLock> acquire(const std::string& dir);

 private:
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;

  /// The open lock file (a descriptor or a HANDLE); -1 when moved from.
  std::intptr_t handle_ = -1;
};

/// The message of a lock held by process `owner` ("" when it is not known).
std::string lockHeldMessage(const std::string& dir, const std::string& owner);

}  // namespace brivex::host
