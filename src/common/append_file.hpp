#pragma once
// A log file that only grows: each append is on the disk before the call returns.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace brivex {

/// An open file written only at its end. Move-only; closes the file when destroyed.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  /// Opens `path` for appending, creating it (owner read/write only) when missing; a new
  /// file's directory entry is made durable too.
  static Result<AppendFile> open(const std::string& path);

  /// Writes `bytes` at the end of the file and flushes them to the disk. On error part of
  /// `bytes` may have reached the file.
  Result<void> append(std::string_view bytes);

  bool isOpen() const noexcept { return handle_ != kClosed; }
  void close() noexcept;

 private:
  static constexpr long long kClosed = -1;
  explicit AppendFile(long long handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  /// The platform's part: closes an open handle; writes all of `bytes` to the open file
  /// and flushes them to the disk.
  static void closeHandle(long long handle) noexcept;
  Result<void> appendAndSync(std::string_view bytes);

  /// The platform's file handle (a descriptor, or a HANDLE's value).
  long long handle_ = kClosed;
  std::string path_;
};

}  // namespace brivex
