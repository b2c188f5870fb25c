#include "escpos/encoder.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "escpos/mark_stripping.hpp"
#include "escpos/utf8_codec.hpp"

namespace brivex::escpos {
namespace {

constexpr char ESC = 0x1B;
constexpr char FS = 0x1C;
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

// The Latin letters of Western and Central European names and dishes (U+0080..U+024F)
// decompose into an ASCII or Latin base and nonspacing marks only, and none of them
// combines with its neighbours, so each strips the same way wherever it stands. Their
// stripped forms are computed once, by the same chain, and looked up afterwards.
constexpr char32_t kLatinFirst = 0x80;
constexpr char32_t kLatinLast = 0x24F;

struct LatinTable {
  struct Entry {
    char bytes[4];
    std::uint8_t size;
  };
  std::array<Entry, kLatinLast - kLatinFirst + 1> entries;
};

const LatinTable& latinTable() {
  static const LatinTable table = [] {
    LatinTable t{};
    for (char32_t cp = kLatinFirst; cp <= kLatinLast; ++cp) {
      std::string encoded;
      appendUtf8(encoded, cp);
      std::string stripped;
      appendWithoutMarks(stripped, encoded);
      auto& entry = t.entries[static_cast<std::size_t>(cp - kLatinFirst)];
      entry.size = static_cast<std::uint8_t>(std::min<std::size_t>(stripped.size(), sizeof entry.bytes));
      std::copy_n(stripped.data(), entry.size, entry.bytes);
    }
    return t;
  }();
  return table;
}

void appendStripped(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      std::size_t end = i + 1;
      while (end < n && p[end] < 0x80) ++end;
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = decodeUtf8(p + i, n - i, cp);
    if (len == 0) {
      // A byte that is not valid UTF-8 goes through as it is.
      out.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    if (cp <= kLatinLast) {
      const auto& entry = latinTable().entries[static_cast<std::size_t>(cp - kLatinFirst)];
      out.append(entry.bytes, entry.size);
      i += len;
      continue;
    }
    // Everything else goes through the full chain, one run at a time: ASCII and the
    // Latin letters above are starters that nothing composes across.
    std::size_t end = i + len;
    while (end < n && p[end] >= 0x80) {
      len = decodeUtf8(p + end, n - end, cp);
      if (len == 0 || cp <= kLatinLast) break;
      end += len;
    }
    appendWithoutMarks(out, s.substr(i, end - i));
    i = end;
  }
}

enum class TextKind { PlainAscii, NoControls, HasControls };

TextKind classify(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      ascii = false;
      if (c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) return TextKind::HasControls;
    } else if (!isPassingAscii(c)) {
      return TextKind::HasControls;
    }
  }
  return ascii ? TextKind::PlainAscii : TextKind::NoControls;
}

// Removes the C1 controls (C2 80..C2 9F) that only form once other bytes between a
// stray C2 and a continuation byte are gone: a removed control ("C2 00 85"), a removed
// nonspacing mark ("C2 CC 81 85"), or a removed C1 pair ("C2 C2 85 85"). Each byte is
// checked against what is kept before it, so one pass leaves none. The text starts at
// `from`; a stray C2 just before it (the end of the previous text) counts too.
void removeJoinedC1(std::string& out, std::size_t from) {
  std::size_t kept = from;
  for (std::size_t i = from; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80 && c <= 0x9F && kept > 0 && static_cast<unsigned char>(out[kept - 1]) == 0xC2) {
      --kept;
      continue;
    }
    out[kept++] = out[i];
  }
  out.resize(kept);
}

// Appends `s` as `Text` sends it. Controls are removed before the diacritics so that
// what was on either side of one is normalised as if it had never been there.
void appendClean(std::string& out, std::string_view s) {
  const std::size_t from = out.size();
  switch (classify(s)) {
    case TextKind::PlainAscii:
      out.append(s);
      return;
    case TextKind::NoControls:
      appendStripped(out, s);
      break;
    case TextKind::HasControls: {
      std::string withoutControls;
      withoutControls.reserve(s.size());
      appendWithoutControls(withoutControls, s);
      appendStripped(out, withoutControls);
      break;
    }
  }
  removeJoinedC1(out, from);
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
  std::string out;
  out.reserve(s.size());
  appendClean(out, s);
  return out;
}

Encoder NewEncoder(const CharacterSettings& characters) {
  Encoder e(characters);
  e.Initialize();
  return e;
}

Encoder::Encoder(const CharacterSettings& characters) : characters_(characters), mapper_(characters) {}

bool Encoder::usesTables() const {
  return characters_.mode == CharacterMode::Table || characters_.mode == CharacterMode::Auto;
}

Encoder& Encoder::Initialize() {
  buffer_.append({ESC, '@'});
  selected_.reset();
  if (characters_.mode == CharacterMode::Utf8) return *this;
  if (familyTraits(characters_.family).leavesDoubleByteMode) buffer_.append({FS, '.'});
  if (usesTables()) SelectTable(mapper_.active());
  return *this;
}

Encoder& Encoder::SelectTable(CodePage page) {
  if (auto n = tableNumber(characters_.family, page)) {
    buffer_.append({ESC, 't', static_cast<char>(*n)});
    selected_ = page;
  }
  return *this;
}

Encoder& Encoder::Text(std::string_view content) {
  if (characters_.mode == CharacterMode::Utf8) {
    appendClean(buffer_, content);
    return *this;
  }
  return appendCells(printable(content));
}

PrintedText Encoder::printable(std::string_view content) {
  PrintedText cells;
  cells.reserve(content.size());
  mapper_.append(cells, content);
  return cells;
}

Encoder& Encoder::appendCells(const PrintedText& cells) {
  for (const auto& cell : cells) {
    if (cell.byte >= 0x80 && selected_ != cell.page) SelectTable(cell.page);
    buffer_.push_back(static_cast<char>(cell.byte));
  }
  return *this;
}

Encoder& Encoder::Beep() {
  buffer_.append(familyTraits(characters_.family).beep);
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
  // Some printers fall back to their default table on a font change.
  selected_.reset();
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
