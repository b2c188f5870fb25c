/*
 * Appends log data to one file and, when a write would take it past the size limit, renames it to
 * a time-stamped backup and starts an empty one. Writers hold `mu_`, which guards the open file
 * and its size, while a thread started by the constructor deletes surplus backups. The two sides
 * signal each other through flags under `cleanupMu_`. Backups are found again by name alone, so
 * backupName and parseBackupTime must agree on the stamp's format.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "common/rotating_file_writer.hpp"
#include "common/strings.hpp"

namespace brivex {

namespace fs = std::filesystem;

namespace {

Error errnoError(const std::string& op, const std::string& path) {
  // errno is read first, before the string building below can change it.
  std::error_code code(errno, std::generic_category());
  return Error(op + " " + path + ": " + code.message(), code);
}

// Parses the time stamp of a backup name made by backupName; false for other files.
bool parseBackupTime(const std::string& name, const std::string& prefix, const std::string& ext,
                     std::chrono::system_clock::time_point& out) {
  // The size test refuses a name with no stamp and keeps the length below from wrapping:
  // "main-.log" has 9 characters, exactly prefix 5 plus extension 4.
  if (!name.starts_with(prefix) || !name.ends_with(ext) || name.size() <= prefix.size() + ext.size()) return false;
  std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
  std::tm tm{};
  int ms = 0;
  char tail = 0;
  // Exactly 7 conversions means the whole stamp matched: a short stamp gives fewer, and trailing
  // text fills `tail` and makes 8.
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms, &tail) != 7) {
    return false;
  }
  // struct tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0. timegm then
  // reads the fields as UTC, as gmtime_r wrote them.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  out = std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
  return true;
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(Settings settings) : settings_(std::move(settings)) {
  cleanupThread_ = std::thread([this] { cleanupLoop(); });
}

RotatingFileWriter::~RotatingFileWriter() {
  {
    std::lock_guard lock(cleanupMu_);
    stopping_ = true;
  }
  cleanupCv_.notify_all();
  // A clean-up already under way finishes first; one that is only pending is dropped, because the
  // loop tests `stopping_` before it starts a pass.
  cleanupThread_.join();
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
}

std::chrono::system_clock::time_point RotatingFileWriter::now() const {
  // Called by writers and by the clean-up thread under no common lock, so a custom clock must bear
  // concurrent calls.
  return settings_.clock ? settings_.clock() : std::chrono::system_clock::now();
}

std::string RotatingFileWriter::backupName(const std::string& path, std::chrono::system_clock::time_point t) {
  fs::path p(path);
  std::string stem = p.stem().string();
  std::string ext = p.extension().string();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Times before 1970 leave a negative remainder: -1 ms gives 0 s and -1 ms, corrected here to -1
  // s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &utc);
  return (p.parent_path() / (stem + "-" + buf + strprintf(".%03ld", millis) + ext)).string();
}

Result<void> RotatingFileWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (data.size() > settings_.maxSize) {
    return fail(strprintf("write length %zu exceeds maximum file size %llu", data.size(),
                          static_cast<unsigned long long>(settings_.maxSize)));
  }
  if (file_ == nullptr) {
    if (auto opened = openExistingOrNew(data.size()); !opened) return opened;
  } else if (size_ + data.size() > settings_.maxSize) {
    // With a limit of 100 and 90 bytes written, 10 more still fit and 11 rotate.
    if (auto rotated = openNew(); !rotated) return rotated;
    requestCleanup();
  }
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) return fail(errnoError("write", settings_.path));
  std::fflush(file_);
  size_ += data.size();
  return {};
}

Result<void> RotatingFileWriter::openExistingOrNew(std::size_t writeLen) {
  // Asked for even when no rotation follows, so that backups left by an earlier process are pruned
  // too.
  requestCleanup();
  struct stat st {};
  if (::stat(settings_.path.c_str(), &st) != 0) return openNew();
  // Stricter than the test in Write: at a limit of 100, a 90-byte file found on disk is rotated
  // before a 10-byte write.
  if (static_cast<std::uint64_t>(st.st_size) + writeLen >= settings_.maxSize) return openNew();
  std::FILE* f = std::fopen(settings_.path.c_str(), "ae");
  if (f == nullptr) return openNew();
  file_ = f;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Result<void> RotatingFileWriter::openNew() {
  if (file_ != nullptr) {
    // Closed and cleared before anything can fail: after an error `file_` is null, and the next
    // Write starts again from openExistingOrNew.
    std::fclose(file_);
    file_ = nullptr;
  }
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(settings_.path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    std::string backup = backupName(settings_.path, now());
    if (::rename(settings_.path.c_str(), backup.c_str()) != 0) return fail(errnoError("rename", settings_.path));
  }
  // Must follow the rename, since O_TRUNC would empty the old log if it were still under this
  // name.
  int fd = ::open(settings_.path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoError("open", settings_.path));
  ::fchmod(fd, mode);  // the umask must not widen or narrow what the old file had
  // On success the stream owns `fd` and fclose closes it; on failure it is still ours to close.
  file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    ::close(fd);
    return fail(errnoError("open", settings_.path));
  }
  size_ = 0;
  return {};
}

void RotatingFileWriter::requestCleanup() {
  {
    std::lock_guard lock(cleanupMu_);
    // A flag, not a count: several requests made before the thread wakes lead to one pass.
    cleanupPending_ = true;
  }
  cleanupCv_.notify_all();
}

void RotatingFileWriter::waitForCleanup() {
  std::unique_lock lock(cleanupMu_);
  cleanupCv_.wait(lock, [&] { return !cleanupPending_ && !cleanupRunning_; });
}

void RotatingFileWriter::cleanupLoop() {
  std::unique_lock lock(cleanupMu_);
  for (;;) {
    cleanupCv_.wait(lock, [&] { return stopping_ || cleanupPending_; });
    if (stopping_) return;
    // Cleared before the pass, so a request arriving during it causes another. Both flags change
    // under one lock, so waitForCleanup can't see a gap between pending and running.
    cleanupPending_ = false;
    cleanupRunning_ = true;
    // Released during the pass so that a writer asking for clean-up doesn't wait for directory
    // work.
    lock.unlock();
    try {
      cleanupOnce();
    } catch (const std::exception&) {
      // Only memory can run out here (the file system calls report through error codes);
      // a skipped clean-up is retried after the next rotation, a thrown one would end the process.
    }
    lock.lock();
    cleanupRunning_ = false;
    cleanupCv_.notify_all();
  }
}

void RotatingFileWriter::cleanupOnce() {
  fs::path p(settings_.path);
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string prefix = p.stem().string() + "-";
  std::string ext = p.extension().string();

  struct Backup {
    fs::path path;
    std::chrono::system_clock::time_point time;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  // The error_code forms throughout: this runs on its own thread, where an exception (a
  // range-for's throwing increment on a read error) would end the process. A listing cut
  // short by an error is still acted on: a backup beyond the newest few of a part of the
  // directory is beyond them in the whole of it too, and the next clean-up tries again.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    std::chrono::system_clock::time_point t;
    if (parseBackupTime(it->path().filename().string(), prefix, ext, t)) backups.push_back({it->path(), t});
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });

  std::vector<Backup> keep;
  std::vector<fs::path> remove;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // Newest come first, so a limit of 3 keeps indexes 0 to 2; zero or less sets no limit by
    // number.
    if (settings_.maxBackups > 0 && i >= static_cast<std::size_t>(settings_.maxBackups)) {
      remove.push_back(backups[i].path);
    } else {
      keep.push_back(backups[i]);
    }
  }
  if (settings_.maxAge.count() > 0) {
    auto cutoff = now() - settings_.maxAge;
    // Looks only at backups the count limit spared, so no path is listed twice.
    for (const auto& b : keep) {
      if (b.time < cutoff) remove.push_back(b.path);
    }
  }
  for (const auto& path : remove) fs::remove(path, ec);
}

}  // namespace brivex
