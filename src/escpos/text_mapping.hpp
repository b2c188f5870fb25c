#pragma once
// The per-character chain that turns text into what a printer set to "ascii", one
// character table or "auto" prints: each character in the table in use if it holds it,
// else ("auto") in the first candidate table that does, else transliterated, else with
// its diacritics removed, else "?".

#include <string_view>
#include <vector>

#include "escpos/character_settings.hpp"

namespace brivex::escpos {

/// One printed character: its byte and, for a byte from 0x80 on, the table that holds
/// its glyph (for ASCII bytes, whatever table was in use).
struct PrintedCell {
  unsigned char byte;
  CodePage page;
};

/// Printed characters, one cell a column.
using PrintedText = std::vector<PrintedCell>;

/// Maps text through the chain, keeping the table in use from one text to the next.
class TextMapper {
 public:
  /// A mapper for `settings` (any mode but "utf8", which does not map per character). A
  /// job in "auto" starts in the first candidate table the family has.
  explicit TextMapper(const CharacterSettings& settings);

  /// Appends the cells of `text`: composed first (NFC); control characters other than
  /// the line feed dropped; bytes that are not UTF-8 printed as "?". Every byte from 0x80
  /// on is a glyph of its cell's table; everything else is printable ASCII or LF.
  void append(PrintedText& out, std::string_view text);

  /// The table text is in now.
  CodePage active() const { return active_; }

 private:
  void appendRun(PrintedText& out, std::string_view run);
  void appendChar(PrintedText& out, char32_t cp, bool mayStrip);
  bool appendFromTables(PrintedText& out, char32_t cp);
  void appendAscii(PrintedText& out, std::string_view ascii);

  CharacterSettings settings_;
  CodePage active_;
};

}  // namespace brivex::escpos
