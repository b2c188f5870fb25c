#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/error.hpp"

namespace brivex {

/// Reads a whole file. A missing file is an error carrying std::errc::no_such_file_or_directory.
Result<std::string> readFile(const std::string& path);

/// Replaces `path` with `content` as one step: the bytes go to a temporary file in the
/// same directory, which is flushed to disk and renamed over `path`. A crash or a full
/// disk leaves either the old file or the new one, never a truncated one. A new file
/// gets `createMode`; an existing file keeps its permission bits.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t createMode);

/// Creates `dir` and its missing parents with `mode`.
Result<void> makeDirectories(const std::string& dir, mode_t mode);

}  // namespace brivex
