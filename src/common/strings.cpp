/*
 * Stateless helpers for formatting, trimming, comparing, splitting and escaping text. The space
 * and case tests know only ASCII, so they don't depend on the C locale and leave the bytes of
 * multi-byte UTF-8 characters alone.
 */
#include "common/strings.hpp"

#include <algorithm>
#include <cstdio>

namespace brivex {

std::string vstrprintf(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and `args` stays
  // fresh for a second.
  va_copy(copy, args);
  char buffer[256];
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // `n` leaves out the terminator: 255 characters fit the buffer, while 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vstrprintf(format, args);
  va_end(args);
  return out;
}

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Gives one part more than there are separators, empty ones included: "a,,b" yields "a", "" and
// "b", and empty input yields one empty string.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// Each input character is looked at once, so the ampersands written here are not escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string formatDuration(long long ns) {
  // Go's time.Duration.String for the values the agent logs.
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  unsigned long long u = ns < 0 ? static_cast<unsigned long long>(-ns) : static_cast<unsigned long long>(ns);
  auto fraction = [](unsigned long long value, unsigned long long unit) {
    // value/unit with the fractional digits, trailing zeros removed.
    std::string out = std::to_string(value / unit);
    unsigned long long rest = value % unit;
    if (rest != 0) {
      std::string digits;
      // Walks down from the highest decimal place, which keeps leading zeros: 1050 over 1000
      // leaves 50, digits "050", and so "1.05".
      for (unsigned long long u2 = unit / 10; u2 > 0; u2 /= 10) {
        digits.push_back(static_cast<char>('0' + (rest / u2) % 10));
      }
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out;
  };
  if (u < 1000ULL) return sign + std::to_string(u) + "ns";
  if (u < 1000000ULL) return sign + fraction(u, 1000ULL) + "µs";
  if (u < 1000000000ULL) return sign + fraction(u, 1000000ULL) + "ms";
  unsigned long long hours = u / 3600000000000ULL;
  u -= hours * 3600000000000ULL;
  unsigned long long minutes = u / 60000000000ULL;
  u -= minutes * 60000000000ULL;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes appear after hours even when zero: 3605 seconds gives "1h0m5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += fraction(u, 1000000000ULL) + "s";
  return out;
}

}  // namespace brivex
