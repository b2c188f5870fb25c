#include "escpos/encoder.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <vector>

namespace brivex::escpos {
namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char LF = 0x0A;

// Printable ASCII and the line feed go to the printer as they are; every other byte
// below 0x80 is a printer command or part of one.
bool isPassingAscii(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; }

// Appends `s` with every control character but the line feed removed: C0, DEL and the
// C1 range U+0080..U+009F (C2 80..C2 9F in UTF-8). Bytes that are not valid UTF-8 are
// kept; above 0x7F a single-byte code page has no commands.
void appendWithoutControls(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (isPassingAscii(c)) out.push_back(static_cast<char>(c));
      continue;
    }
    if (c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
}

// Appends one run of valid UTF-8 with its nonspacing marks removed.
void appendStrippedRun(std::string& out, const unsigned char* run, std::size_t size) {
  // Most texts on a receipt are short: decompose into a stack buffer and fall back
  // to the heap only for long ones. Nothing is kept between calls.
  std::array<utf8proc_int32_t, 256> local;
  std::vector<utf8proc_int32_t> heap;
  utf8proc_int32_t* buffer = local.data();
  auto length = utf8proc_decompose(run, static_cast<utf8proc_ssize_t>(size), buffer,
                                   static_cast<utf8proc_ssize_t>(local.size()), UTF8PROC_DECOMPOSE);
  if (length > static_cast<utf8proc_ssize_t>(local.size())) {
    heap.resize(static_cast<std::size_t>(length));
    buffer = heap.data();
    length = utf8proc_decompose(run, static_cast<utf8proc_ssize_t>(size), buffer, length, UTF8PROC_DECOMPOSE);
  }
  if (length < 0) {
    // Only reachable on invalid input, which the caller has already split off.
    out.append(reinterpret_cast<const char*>(run), size);
    return;
  }
  auto* kept = std::remove_if(buffer, buffer + length,
                              [](utf8proc_int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_MN; });
  auto composed = utf8proc_normalize_utf32(buffer, kept - buffer, UTF8PROC_COMPOSE);
  if (composed < 0) composed = kept - buffer;
  utf8proc_uint8_t bytes[4];
  for (utf8proc_ssize_t i = 0; i < composed; ++i) {
    auto len = utf8proc_encode_char(buffer[i], bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(len));
  }
}

void appendStripped(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy ASCII straight through: only characters above it can carry marks.
    std::size_t asciiEnd = i;
    while (asciiEnd < n && p[asciiEnd] < 0x80) ++asciiEnd;
    // Back up one character so a mark can still attach to the letter before it.
    std::size_t runStart = asciiEnd == n ? n : (asciiEnd > i ? asciiEnd - 1 : asciiEnd);
    out.append(s.data() + i, runStart - i);
    if (runStart == n) return;
    std::size_t runEnd = runStart;
    while (runEnd < n) {
      if (p[runEnd] < 0x80) {
        ++runEnd;
        continue;
      }
      utf8proc_int32_t cp;
      auto len = utf8proc_iterate(p + runEnd, static_cast<utf8proc_ssize_t>(n - runEnd), &cp);
      if (len <= 0) break;
      runEnd += static_cast<std::size_t>(len);
    }
    if (runEnd > runStart) appendStrippedRun(out, p + runStart, runEnd - runStart);
    if (runEnd < n) {
      // A byte that is not valid UTF-8 goes through as it is.
      out.push_back(static_cast<char>(p[runEnd]));
      ++runEnd;
    }
    i = runEnd;
  }
}

bool isPlainAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isPassingAscii(static_cast<unsigned char>(c)); });
}

std::int64_t clampMagnification(std::int64_t v) { return std::clamp<std::int64_t>(v, 1, 8); }

}  // namespace

std::string stripDiacritics(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendStripped(out, s);
  return out;
}

std::string cleanText(std::string_view s) {
  if (isPlainAscii(s)) return std::string(s);
  std::string withoutControls;
  withoutControls.reserve(s.size());
  appendWithoutControls(withoutControls, s);
  return stripDiacritics(withoutControls);
}

Encoder NewEncoder() {
  Encoder e;
  e.Initialize();
  return e;
}

Encoder& Encoder::Initialize() {
  buffer_.append({ESC, '@'});
  return *this;
}

Encoder& Encoder::Text(std::string_view content) {
  if (isPlainAscii(content)) {
    buffer_.append(content);
  } else {
    buffer_.append(cleanText(content));
  }
  return *this;
}

Encoder& Encoder::appendCleanText(std::string_view cleaned) {
  buffer_.append(cleaned);
  return *this;
}

Encoder& Encoder::Newline(std::int64_t count) {
  if (count > 0) buffer_.append(static_cast<std::size_t>(count), LF);
  return *this;
}

Encoder& Encoder::Align(Alignment alignment) {
  char n = 0;
  if (alignment == Alignment::AlignCenter) {
    n = 1;
  } else if (alignment == Alignment::AlignRight) {
    n = 2;
  }
  buffer_.append({ESC, 'a', n});
  return *this;
}

Encoder& Encoder::Size(std::int64_t width, std::int64_t height) {
  // GS ! takes the width magnification in the high nibble, the height in the low one.
  auto n = static_cast<char>(16 * (clampMagnification(width) - 1) + (clampMagnification(height) - 1));
  buffer_.append({GS, '!', n});
  return *this;
}

Encoder& Encoder::Bold(bool active) {
  buffer_.append({ESC, 'E', static_cast<char>(active ? 1 : 0)});
  return *this;
}

Encoder& Encoder::Invert(bool active) {
  buffer_.append({GS, 'B', static_cast<char>(active ? 1 : 0)});
  return *this;
}

Encoder& Encoder::Cut(bool partial) {
  buffer_.append(5, LF);
  buffer_.append({GS, 'V', static_cast<char>(partial ? 1 : 0)});
  return *this;
}

}  // namespace brivex::escpos
