#pragma once
#include <string>
#include <string_view>

namespace brivex::test {

/// "1B 40 0A" -> the three bytes; spaces between bytes are optional.
inline std::string hex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

/// The bytes as "1B 40 0A": upper-case pairs separated by one space.
inline std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace brivex::test
