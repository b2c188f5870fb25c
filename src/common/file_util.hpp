#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace brivex {

/// rw-r--r--: files anyone on the machine may read.
inline constexpr std::filesystem::perms kPublicFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
/// rw-------: secrets (credentials) and the print journal.
inline constexpr std::filesystem::perms kSecretFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
/// rwxr-xr-x: a directory that everyone may read and enter, only its owner change.
inline constexpr std::filesystem::perms kPublicDirectoryMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

/// Reads a whole file. A missing file is an error carrying std::errc::no_such_file_or_directory.
Result<std::string> readFile(const std::string& path);

/// Which permission bits a file written by `writeFileAtomic` gets.
enum class FileAccess {
  /// A new file gets the given mode; a file that is replaced keeps its own bits.
  KeepExisting,
  /// Always exactly the given mode, whatever the old file had: for secrets.
  Exactly,
};

/// Replaces `path` with `content` as one step: the bytes go to a temporary file in the
/// same directory, which is flushed to disk and renamed over `path`. A crash or a full
/// disk leaves either the old file or the new one, never a truncated one. The bits are
/// `mode` as `access` says; the temporary file is created 0600 and gets them before any
/// content is written. On Windows, where permission bits do not restrict reading, a file
/// whose `mode` grants nothing to group and others gets an access list of its writer's
/// account, the system account and administrators only.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, std::filesystem::perms mode,
                             FileAccess access = FileAccess::KeepExisting);

/// Removes the temporary files that `writeFileAtomic` leaves behind when the process is
/// killed during a write: in `dir`, those of the target files named in `names`. Only to be
/// called while no write to those files can be under way (at start, with the directory's
/// lock held). How many were removed; a file that cannot be removed is skipped.
std::size_t removeStaleTempFiles(const std::string& dir, const std::vector<std::string>& names);

/// Creates `dir` and its missing parents with `mode` (permission bits; Windows keeps the
/// access list inherited from the parent).
Result<void> makeDirectories(const std::string& dir, std::filesystem::perms mode);

}  // namespace brivex
