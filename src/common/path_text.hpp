#pragma once
// Paths as the agent keeps them: UTF-8 text on every system. std::filesystem takes a
// narrow string in the system's own multibyte encoding (the ANSI code page on
// Windows), so every path crossing into or out of std::filesystem goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace brivex {

/// The path named by UTF-8 `text`.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// `path` as UTF-8 text.
inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace brivex
