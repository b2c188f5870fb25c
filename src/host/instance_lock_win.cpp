/*
 * Takes an exclusive lock on one byte of the lock file and keeps the file open for as long as the
 * lock is held. acquire opens the file, locks it, then records the process id; on a conflict
 * readOwner fetches the other process's id for the message.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "common/errno_error.hpp"
#include "common/wide_text.hpp"
#include "host/instance_lock.hpp"

namespace brivex::host {

namespace {

// The locked range lies far past the process id at the start of the file, so a second
// agent can still read who holds the lock.
constexpr DWORD kLockOffsetHigh = 1;

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string readOwner(HANDLE file) {
  char buffer[32];
  DWORD n = 0;
  // Zero offsets read from the start of the file; a failed read and an empty file both give "",
  // shown as "unknown".
  OVERLAPPED at{};
  if (!::ReadFile(file, buffer, sizeof buffer - 1, &n, &at) || n == 0) return {};
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const std::string& dir) {
  const std::filesystem::path path = std::filesystem::path(widen(dir)) / widen(kInstanceLockFileName);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Read access is enough to lock, but the process id then cannot be written and the old text
    // stays.
    file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return fail(systemError("open", narrow(path.wstring()),
                            std::error_code(static_cast<int>(code), std::system_category()), systemMessage(code)));
  }
  // Owns the handle from here on, so the error returns below close it.
  InstanceLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED range{};
  // High offset 1 puts the single locked byte at 4 GiB (2^32), beyond the end of the file, which
  // Windows permits.
  range.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
      return fail(
          Error(lockHeldMessage(dir, readOwner(file)), std::make_error_code(std::errc::device_or_resource_busy)));
    }
    return fail(systemError("lock", narrow(path.wstring()),
                            std::error_code(static_cast<int>(code), std::system_category()), systemMessage(code)));
  }
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
  OVERLAPPED start{};
  DWORD written = 0;
  // Cuts the old text first, or "812" over "10432" would leave stray characters behind.
  if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && ::SetEndOfFile(file)) {
    ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, &start);
  }
  return lock;
}

void InstanceLock::release() noexcept {
  if (handle_ != -1) ::CloseHandle(asHandle(handle_));
  handle_ = -1;
}

}  // namespace brivex::host
