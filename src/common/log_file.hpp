#pragma once
// The file operations of the rotating log, one implementation per system; the rotation
// itself (names, retention, clean-up) is shared and lives in rotating_file_writer.cpp.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace brivex::log_file {

/// What rotation needs to know of an existing log file.
struct Info {
  std::uint64_t size = 0;
  /// Permission bits, carried over to the file that replaces it.
  std::filesystem::perms permissions = std::filesystem::perms::none;
};

/// The file's size and permissions; none when it does not exist or cannot be read.
std::optional<Info> inspect(const std::string& path);

/// Opens an existing file for appending, not inherited by child processes; null on failure.
std::FILE* openForAppend(const std::string& path);

/// Creates `path`, or empties it, for writing with exactly `permissions` (whatever the
/// process's umask), not inherited by child processes.
Result<std::FILE*> createEmpty(const std::string& path, std::filesystem::perms permissions);

/// Renames `from` to `to`, which does not exist yet.
Result<void> rename(const std::string& from, const std::string& to);

}  // namespace brivex::log_file
