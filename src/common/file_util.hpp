#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace brivex {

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
/// content is written.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode,
                             FileAccess access = FileAccess::KeepExisting);

/// Creates `dir` and its missing parents with `mode`.
Result<void> makeDirectories(const std::string& dir, mode_t mode);

}  // namespace brivex
