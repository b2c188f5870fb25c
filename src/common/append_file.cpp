// The owning shell of an append-only file, the same on every system; opening, writing
// and closing the handle are the platform's (append_file_linux.cpp, append_file_win.cpp).
#include "common/append_file.hpp"

#include <utility>

namespace brivex {

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

void AppendFile::close() noexcept {
  if (handle_ != kClosed) closeHandle(handle_);
  handle_ = kClosed;
}

Result<void> AppendFile::append(std::string_view bytes) {
  if (handle_ == kClosed) return fail(Error("write " + path_ + ": file is not open"));
  return appendAndSync(bytes);
}

}  // namespace brivex
