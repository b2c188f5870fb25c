/*
 * Reads whole files, replaces files through a temporary one, and creates directory chains with
 * POSIX calls. A replacement runs in a fixed order: create the temporary file, set its bits and
 * owner, write, sync, close, rename, then sync the directory. Failures up to the rename remove the
 * temporary file and leave the target as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/errno_error.hpp"
#include "common/file_util.hpp"

namespace brivex {

namespace {

// Sole owner of a descriptor, closed on every return path; a negative value means there is nothing
// to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errnoError("open", path));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("read", path));
    }
    // A read may return fewer bytes than asked for; only zero means end of file.
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view content, std::filesystem::perms createMode,
                             FileAccess access) {
  std::filesystem::path target(path);
  // A bare name such as "a.txt" has no parent, so "." is used and the template becomes
  // "./.a.txt.tmp-XXXXXX". A rename cannot cross file systems, hence the target's own directory.
  std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  std::string tmpName = ".";
  tmpName.append(target.filename().string()).append(".tmp-XXXXXX");
  std::string tmpl = (std::filesystem::path(dir) / tmpName).string();

  auto mode = static_cast<mode_t>(createMode & std::filesystem::perms::mask);
  struct stat existing {};
  bool exists = ::stat(path.c_str(), &existing) == 0;
  // The mask drops the file-type bits: 0100640 becomes 0640.
  if (exists && access == FileAccess::KeepExisting) mode = existing.st_mode & 07777;

  // mkostemp overwrites the X's in tmpl, which from here on holds the real name that cleanup and
  // rename use.
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(errnoError("create temporary file in", dir));
  auto cleanup = [&] { ::unlink(tmpl.c_str()); };

  if (::fchmod(fd.get(), mode) != 0) {
    // The error is built before cleanup, because unlink may change errno.
    Error e = errnoError("chmod", tmpl);
    cleanup();
    return fail(e);
  }
  if (exists && ::geteuid() == 0) {
    // Keep the owner of a file that root rewrites on behalf of another account.
    (void)::fchown(fd.get(), existing.st_uid, existing.st_gid);
  }
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = errnoError("write", path);
      cleanup();
      return fail(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) {
    Error e = errnoError("sync", path);
    cleanup();
    return fail(e);
  }
  // release comes first so that the destructor cannot close the same number again, which might by
  // then belong to another file.
  if (::close(fd.release()) != 0) {
    Error e = errnoError("close", path);
    cleanup();
    return fail(e);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    Error e = errnoError("rename", path);
    cleanup();
    return fail(e);
  }
  // Make the rename itself durable.
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failure here is not reported, since the new file is already in place under its name.
  if (dirFd.get() >= 0) (void)::fsync(dirFd.get());
  return {};
}

Result<void> makeDirectories(const std::string& dir, std::filesystem::perms mode) {
  std::error_code ec;
  std::filesystem::path p(dir);
  std::filesystem::path built;
  for (const auto& part : p) {
    built /= part;
    if (built.empty() || std::filesystem::is_directory(built, ec)) continue;
    // EEXIST is accepted because another process may create the directory after the check above.
    // It also covers a plain file of that name, which the later steps or the final check turn into
    // an error.
    if (::mkdir(built.c_str(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0 && errno != EEXIST)
      return fail(errnoError("mkdir", built.string()));
  }
  if (!std::filesystem::is_directory(p, ec)) {
    std::error_code code = std::make_error_code(std::errc::not_a_directory);
    return fail(Error("mkdir " + dir + ": " + code.message(), code));
  }
  return {};
}

}  // namespace brivex
