#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/errno_error.hpp"
#include "common/path_text.hpp"
#include "host/instance_lock.hpp"

namespace brivex::host {

namespace {

std::string readOwner(int fd) {
  char buffer[32];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const std::string& dir) {
  const std::string path = utf8FromPath(pathFromUtf8(dir) / kInstanceLockFileName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A directory this process may not write in still has its lock file read-only: a shared
  // read-only descriptor locks as well.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("open", path));
  InstanceLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail(Error(lockHeldMessage(dir, readOwner(fd)), std::make_error_code(std::errc::device_or_resource_busy)));
    }
    return fail(errnoError("lock", path));
  }
  // The owner's id, for the message a second agent gives; a lock file that cannot be
  // written still locks.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return lock;
}

void InstanceLock::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace brivex::host
