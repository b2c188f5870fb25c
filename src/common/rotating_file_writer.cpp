#include "common/rotating_file_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/errno_error.hpp"
#include "common/log_file.hpp"
#include "common/path_text.hpp"
#include "common/strings.hpp"

namespace brivex {

namespace fs = std::filesystem;

namespace {

// Parses the time stamp of a backup name made by backupName; false for other files.
bool parseBackupTime(const std::string& name, const std::string& prefix, const std::string& ext,
                     std::chrono::system_clock::time_point& out) {
  if (!name.starts_with(prefix) || !name.ends_with(ext) || name.size() <= prefix.size() + ext.size()) return false;
  std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  char tail = 0;
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &year, &month, &day, &hour, &minute, &second, &ms,
                  &tail) != 7) {
    return false;
  }
  // Out-of-range fields carry over as the C library's timegm does (month 13 is January
  // of the next year, day 0 the last day of the month before).
  using namespace std::chrono;
  const year_month ym = std::chrono::year{year} / January + months{month - 1};
  out = sys_days{ym / 1} + days{day - 1} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{ms};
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
  cleanupThread_.join();
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
}

std::chrono::system_clock::time_point RotatingFileWriter::now() const {
  return settings_.clock ? settings_.clock() : std::chrono::system_clock::now();
}

std::string RotatingFileWriter::backupName(const std::string& path, std::chrono::system_clock::time_point t) {
  fs::path p = pathFromUtf8(path);
  std::string stem = utf8FromPath(p.stem());
  std::string ext = utf8FromPath(p.extension());
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto midnight = floor<days>(ms);
  const year_month_day date{midnight};
  const hh_mm_ss time{ms - midnight};
  std::string stamp =
      strprintf("%04d-%02u-%02uT%02d-%02d-%02d.%03lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
  return utf8FromPath(p.parent_path() / pathFromUtf8(stem + "-" + stamp + ext));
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
    if (auto rotated = openNew(); !rotated) return rotated;
    requestCleanup();
  }
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) return fail(errnoError("write", settings_.path));
  std::fflush(file_);
  size_ += data.size();
  return {};
}

Result<void> RotatingFileWriter::openExistingOrNew(std::size_t writeLen) {
  requestCleanup();
  const auto existing = log_file::inspect(settings_.path);
  if (!existing) return openNew();
  if (existing->size + writeLen >= settings_.maxSize) return openNew();
  std::FILE* f = log_file::openForAppend(settings_.path);
  if (f == nullptr) return openNew();
  file_ = f;
  size_ = existing->size;
  return {};
}

Result<void> RotatingFileWriter::openNew() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  auto permissions = fs::perms::owner_read | fs::perms::owner_write;  // 0600 for a first file
  if (const auto existing = log_file::inspect(settings_.path)) {
    permissions = existing->permissions;
    if (auto renamed = log_file::rename(settings_.path, backupName(settings_.path, now())); !renamed) return renamed;
  }
  auto created = log_file::createEmpty(settings_.path, permissions);
  if (!created) return fail(created.error());
  file_ = *created;
  size_ = 0;
  return {};
}

void RotatingFileWriter::requestCleanup() {
  {
    std::lock_guard lock(cleanupMu_);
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
    cleanupPending_ = false;
    cleanupRunning_ = true;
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
  fs::path p = pathFromUtf8(settings_.path);
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string prefix = utf8FromPath(p.stem()) + "-";
  std::string ext = utf8FromPath(p.extension());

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
    if (parseBackupTime(utf8FromPath(it->path().filename()), prefix, ext, t)) backups.push_back({it->path(), t});
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });

  std::vector<Backup> keep;
  std::vector<fs::path> remove;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    if (settings_.maxBackups > 0 && i >= static_cast<std::size_t>(settings_.maxBackups)) {
      remove.push_back(backups[i].path);
    } else {
      keep.push_back(backups[i]);
    }
  }
  if (settings_.maxAge.count() > 0) {
    auto cutoff = now() - settings_.maxAge;
    for (const auto& b : keep) {
      if (b.time < cutoff) remove.push_back(b.path);
    }
  }
  for (const auto& path : remove) fs::remove(path, ec);
}

}  // namespace brivex
