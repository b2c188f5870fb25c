#include "escpos/text_mapping.hpp"

#include <string>

#include "escpos/mark_stripping.hpp"
#include "escpos/transliteration.hpp"
#include "escpos/utf8_codec.hpp"

namespace brivex::escpos {
namespace {

bool isControl(char32_t cp) { return (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F); }

CodePage startingTable(const CharacterSettings& settings) {
  if (settings.mode == CharacterMode::Auto) {
    for (CodePage candidate : autoCandidates())
      if (tableNumber(settings.family, candidate)) return candidate;
  }
  return settings.table;
}

}  // namespace

TextMapper::TextMapper(const CharacterSettings& settings) : settings_(settings), active_(startingTable(settings)) {}

void TextMapper::append(PrintedText& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Valid text is collected without its controls and composed as a whole, so that what
  // stood on either side of a control composes as if it had never been there.
  std::string run;
  for (std::size_t i = 0; i < n;) {
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(p + i, n - i, cp);
    if (len == 0) {
      appendRun(out, run);
      run.clear();
      appendAscii(out, "?");
      ++i;
      continue;
    }
    if (!isControl(cp)) run.append(text.substr(i, len));
    i += len;
  }
  appendRun(out, run);
}

void TextMapper::appendRun(PrintedText& out, std::string_view run) {
  if (run.empty()) return;
  std::string composed;
  appendComposed(composed, run);
  const auto* p = reinterpret_cast<const unsigned char*>(composed.data());
  for (std::size_t i = 0; i < composed.size();) {
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(p + i, composed.size() - i, cp);
    if (len == 0) {  // not expected from the normaliser; printed as unknown all the same
      appendAscii(out, "?");
      ++i;
      continue;
    }
    appendChar(out, cp, true);
    i += len;
  }
}

void TextMapper::appendChar(PrintedText& out, char32_t cp, bool mayStrip) {
  if (cp < 0x80) {
    if (!isControl(cp)) out.push_back({static_cast<unsigned char>(cp), active_});
    return;
  }
  if (appendFromTables(out, cp)) return;
  if (auto ascii = transliterate(cp)) {
    appendAscii(out, *ascii);
    return;
  }
  if (mayStrip) {
    std::string encoded;
    appendUtf8(encoded, cp);
    std::string stripped;
    appendWithoutMarks(stripped, encoded);
    if (stripped != encoded) {
      // The base letter goes through the chain once more (ǿ -> ø, held by CP858), but
      // its marks are not stripped a second time.
      const auto* p = reinterpret_cast<const unsigned char*>(stripped.data());
      for (std::size_t i = 0; i < stripped.size();) {
        char32_t base = 0;
        const std::size_t len = decodeUtf8(p + i, stripped.size() - i, base);
        if (len == 0) break;
        appendChar(out, base, false);
        i += len;
      }
      return;
    }
  }
  appendAscii(out, "?");
}

bool TextMapper::appendFromTables(PrintedText& out, char32_t cp) {
  if (settings_.mode != CharacterMode::Table && settings_.mode != CharacterMode::Auto) return false;
  if (unsigned char b = encodeChar(active_, cp)) {
    out.push_back({b, active_});
    return true;
  }
  if (settings_.mode != CharacterMode::Auto) return false;
  for (CodePage candidate : autoCandidates()) {
    if (!tableNumber(settings_.family, candidate)) continue;
    if (unsigned char b = encodeChar(candidate, cp)) {
      active_ = candidate;
      out.push_back({b, active_});
      return true;
    }
  }
  return false;
}

void TextMapper::appendAscii(PrintedText& out, std::string_view ascii) {
  for (char c : ascii) out.push_back({static_cast<unsigned char>(c), active_});
}

}  // namespace brivex::escpos
