#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "common/errno_error.hpp"
#include "common/log_file.hpp"
#include "common/wide_text.hpp"

namespace brivex::log_file {

namespace {

Error lastError(std::string_view op, std::string_view path) {
  const DWORD code = ::GetLastError();
  return systemError(op, path, std::error_code(static_cast<int>(code), std::system_category()), systemMessage(code));
}

}  // namespace

std::optional<Info> inspect(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  Info info;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Windows keeps access in the file's access list, which a renamed file takes along;
  // the bits only tell read-only from writable.
  std::error_code ec;
  info.permissions = std::filesystem::status(std::filesystem::path(widen(path)), ec).permissions();
  return info;
}

// "N": the handle is not inherited by child processes. Binary: lines end in "\n" as
// written, so the file's size is the count of bytes written.
std::FILE* openForAppend(const std::string& path) { return ::_wfopen(widen(path).c_str(), L"abN"); }

Result<std::FILE*> createEmpty(const std::string& path, std::filesystem::perms) {
  std::FILE* file = ::_wfopen(widen(path).c_str(), L"wbN");
  if (file == nullptr) return fail(lastError("open", path));
  return file;
}

Result<void> rename(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return fail(lastError("rename", from));
  }
  return {};
}

}  // namespace brivex::log_file
