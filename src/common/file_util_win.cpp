/*
 * Reads whole files, replaces files through a temporary one, and creates directory chains with
 * Win32 calls. A replacement first decides whether the old file's access list is to be kept; that
 * choice settles both how the temporary file is created and which call puts it in place. Content
 * is written, flushed and closed before that last call. Handles and the security descriptor are
 * released by small owner classes, and failures become Error values with portable codes where a
 * mapping exists.
 */
#include <windows.h>
// After windows.h: these need its types.
#include <sddl.h>

#include <filesystem>
#include <string>

#include "common/errno_error.hpp"
#include "common/file_util.hpp"
#include "common/wide_text.hpp"

namespace brivex {

namespace {

// The error codes callers branch on (a missing file above all) in the portable
// category; the message is the system's.
std::error_code portableCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    default:
      // Other codes keep their number in the system category.
      return std::error_code(static_cast<int>(code), std::system_category());
  }
}

Error lastError(const std::string& op, const std::string& path) {
  // Read before anything else, since later calls may overwrite the thread's last error.
  const DWORD code = ::GetLastError();
  return systemError(op, path, portableCode(code), systemMessage(code));
}

// Sole owner of a handle. Both INVALID_HANDLE_VALUE, which CreateFileW returns on failure, and
// null count as empty.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // May be called repeatedly: the handle is forgotten even when closing fails, so the destructor
  // does not close it twice, and an empty handle reports true.
  bool close() {
    bool ok = true;
    if (valid()) ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// An access list that lets in only the account running this process, the system
// account and the administrators, inheriting nothing from the directory: on Windows
// permission bits do not keep other users from reading a file.
class OwnerOnlyAccess {
 public:
  // A failure at any step leaves descriptor_ null, which attributes() passes on to the caller.
  OwnerOnlyAccess() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    Handle tokenHandle(token);
    // The first query has no buffer and serves only to learn the size; the second fills a buffer
    // of that size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return;
    // "D:P" marks the list as protected, which is what stops inheritance. Each "A" entry allows
    // "FA", full file access, to one account: SY is the system, BA the administrators, and the
    // last is this process's user.
    std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;
  ~OwnerOnlyAccess() {
    // The conversion call allocated the descriptor with LocalAlloc, so LocalFree must release it.
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  /// Null when the list could not be built.
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    // The result points into this object and is valid only while it lives. FALSE keeps child
    // processes from inheriting the handle.
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// True when no group or other bit is set: 0600 & 0077 is 0, while 0644 & 0077 leaves 0044.
bool ownerOnly(std::filesystem::perms mode) {
  using std::filesystem::perms;
  return (mode & (perms::group_all | perms::others_all)) == perms::none;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  // Full sharing lets this open succeed while another process has the file open for writing, and
  // does not stop others from writing, renaming or deleting it during the read.
  Handle file(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastError("open", path));
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return fail(lastError("read", path));
    // A successful read of zero bytes means end of file.
    if (n == 0) break;
    content.append(buffer, n);
  }
  return content;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view content, std::filesystem::perms createMode,
                             FileAccess fileAccess) {
  const std::filesystem::path target(widen(path));
  const std::filesystem::path dir = target.parent_path().empty() ? std::filesystem::path(L".") : target.parent_path();
  const bool exists = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  // Keeping the old file's access list means replacing it in place (ReplaceFileW carries
  // the list over); an exact list means the new file, with its own list, moves over it.
  const bool keepExisting = exists && fileAccess == FileAccess::KeepExisting;

  // A secret file is created with its narrow access list from the first byte on.
  OwnerOnlyAccess access;
  // A secret that does not exist yet gets the narrow list even under KeepExisting, as there is no
  // old list to keep. For other files null stands for the default security, normally inherited
  // from the directory.
  SECURITY_ATTRIBUTES* security = !keepExisting && ownerOnly(createMode) ? access.attributes() : nullptr;
  // Going on with null here would create the secret with that default list, so the write is
  // refused instead.
  if (!keepExisting && ownerOnly(createMode) && security == nullptr) {
    return fail(Error("create " + path + ": cannot build the file's access list"));
  }

  std::filesystem::path tmp;
  HANDLE created = INVALID_HANDLE_VALUE;
  // CREATE_NEW refuses a name that is taken, and only that failure leads to another try. Process
  // 812 at tick 5000 tries ".a.txt.tmp-812-5000" first; adding the attempt number changes the name
  // even if the tick count has not moved.
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = dir / (L"." + target.filename().wstring() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount64() + attempt));
    created = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      return fail(lastError("create temporary file in", narrow(dir.wstring())));
    }
  }
  Handle file(created);
  if (!file.valid()) return fail(lastError("create temporary file in", narrow(dir.wstring())));
  // The file was opened without sharing, so it must be closed before it can be deleted. Callers
  // pass an error already built, so neither call here can disturb its code.
  auto abandon = [&](Error e) {
    file.close();
    ::DeleteFileW(tmp.c_str());
    return fail(std::move(e));
  };

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // WriteFile counts in 32 bits, so pieces stop at 1 GiB; 3 GiB takes at least three rounds.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::WriteFile(file.get(), p, chunk, &n, nullptr)) return abandon(lastError("write", path));
    p += n;
    left -= n;
  }
  if (!::FlushFileBuffers(file.get())) return abandon(lastError("sync", path));
  // Closing must come before the replacement, which could not open the temporary file while this
  // unshared handle exists.
  if (!file.close()) return abandon(lastError("close", path));

  if (keepExisting) {
    // The null third argument means no backup of the old file is kept. The flag lets the
    // replacement go on when attributes or the access list cannot be merged.
    if (!::ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      Error e = lastError("rename", path);
      ::DeleteFileW(tmp.c_str());
      return fail(e);
    }
  } else if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before DeleteFileW, which may overwrite the last error.
    Error e = lastError("rename", path);
    ::DeleteFileW(tmp.c_str());
    return fail(e);
  }
  return {};
}

Result<void> makeDirectories(const std::string& dir, std::filesystem::perms) {
  std::error_code ec;
  const std::filesystem::path p(widen(dir));
  std::filesystem::path built;
  for (const auto& part : p) {
    built /= part;
    // For "C:\data\x" the loop builds "C:", "C:\", "C:\data" and "C:\data\x"; the first two have
    // no relative part and are skipped, as a drive or root cannot be created.
    if (built.empty() || !built.has_relative_path() || std::filesystem::is_directory(built, ec)) continue;
    // An existing name is no error, since another process may have created it since the check.
    if (!::CreateDirectoryW(built.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(lastError("mkdir", narrow(built.wstring())));
    }
  }
  // Catches a path whose last part exists but is a plain file, which the loop lets through.
  if (!std::filesystem::is_directory(p, ec)) {
    std::error_code code = std::make_error_code(std::errc::not_a_directory);
    return fail(Error("mkdir " + dir + ": " + code.message(), code));
  }
  return {};
}

}  // namespace brivex
