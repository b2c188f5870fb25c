/*
 * Looks up, opens, creates and renames log files through POSIX calls. New descriptors are opened
 * close-on-exec, so a program started by this process does not inherit them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/errno_error.hpp"
#include "common/log_file.hpp"

namespace brivex::log_file {

std::optional<Info> inspect(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The mask drops the file type bits: st_mode 0100640 gives 0640.
  return Info{static_cast<std::uint64_t>(st.st_size), static_cast<std::filesystem::perms>(st.st_mode & 07777)};
}

std::FILE* openForAppend(const std::string& path) { return std::fopen(path.c_str(), "ae"); }

Result<std::FILE*> createEmpty(const std::string& path, std::filesystem::perms permissions) {
  const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoError("open", path));
  ::fchmod(fd, mode);  // the umask must not widen or narrow what the old file had
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    // The error is built first because close may change errno.
    Error e = errnoError("open", path);
    ::close(fd);
    return fail(e);
  }
  return file;
}

Result<void> rename(const std::string& from, const std::string& to) {
  // POSIX rename silently replaces an existing target, so the caller must pass a free name.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errnoError("rename", from));
  return {};
}

}  // namespace brivex::log_file
