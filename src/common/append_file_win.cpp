/*
 * Appends bytes to a file through a Win32 handle and flushes them to disk before reporting
 * success. The handle is kept as a long long: open converts it once, and asHandle turns it back
 * for each later call.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/append_file.hpp"
#include "common/errno_error.hpp"
#include "common/wide_text.hpp"

namespace brivex {

namespace {

Error lastError(const std::string& op, const std::string& path) {
  return systemError(op, path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

HANDLE asHandle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

void AppendFile::closeHandle(long long handle) noexcept { ::CloseHandle(asHandle(handle)); }

Result<AppendFile> AppendFile::open(const std::string& path) {
  std::wstring wide = widen(path);
  // Asking for FILE_APPEND_DATA alone makes each write land at the end of the file. OPEN_ALWAYS
  // creates a missing file and leaves existing content in place.
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return AppendFile(static_cast<long long>(reinterpret_cast<intptr_t>(h)), path);
}

Result<void> AppendFile::appendAndSync(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), bytes.data(), chunk, &written, nullptr)) return fail(lastError("write", path_));
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(asHandle(handle_))) return fail(lastError("sync", path_));
  return {};
}

}  // namespace brivex
