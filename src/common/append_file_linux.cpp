#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/append_file.hpp"
#include "common/errno_error.hpp"

namespace brivex {

void AppendFile::closeHandle(long long handle) noexcept { ::close(static_cast<int>(handle)); }

Result<AppendFile> AppendFile::open(const std::string& path) {
  bool existed = ::access(path.c_str(), F_OK) == 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errnoError("open", path));
  AppendFile file(fd, path);
  if (!existed) {
    // A file created just now is lost with its directory entry unless that is synced too.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      (void)::fsync(dirFd);
      ::close(dirFd);
    }
  }
  return file;
}

Result<void> AppendFile::appendAndSync(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("write", path_));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // fdatasync: the data and the file's new size, without waiting for the time stamps.
  if (::fdatasync(fd) != 0) return fail(errnoError("sync", path_));
  return {};
}

}  // namespace brivex
