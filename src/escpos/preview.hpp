#pragma once
// A picture of what an ESC/POS job puts on paper, for people, tests and the UI.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/logo.hpp"
#include "escpos/printer_family.hpp"

namespace brivex::escpos {

/// One printed line, a raster image, or a cut.
struct PreviewLine {
  enum class Kind { Text, Cut, PartialCut, Image };
  Kind kind = Kind::Text;
  /// The characters as printed (UTF-8), one per glyph; a magnified glyph appears once.
  std::string glyphs;
  /// The columns the line takes: each glyph followed by blanks for the extra columns a
  /// magnified glyph covers (a double-width "ab" is "a b ").
  std::string cells;
  /// Columns used (the length of `cells`).
  std::size_t used = 0;
  /// Alignment in force when the line began: 0 left, 1 centre, 2 right.
  int align = 0;
  /// Styles seen on any character of the line.
  bool bold = false;
  bool doubleWidth = false;
  bool doubleHeight = false;
  bool inverted = false;
  /// Of an `Image`: its dots, the bands of consecutive GS v 0 commands of one width
  /// joined; `align` the alignment it printed at.
  Raster raster;
};

/// Interprets `bytes` as a receipt printer with `columns` characters a line would
/// (ESC @, ESC a, ESC E, GS !, GS B, GS V, GS v 0, line feeds; ESC t, FS . and the buzzer
/// commands print nothing) and returns its lines in order. Bytes above 0x7F are shown
/// through the table the last ESC t n selected on a printer of `family`; '?' without a
/// family (the printer's own code page decides their glyph), before any ESC t, after
/// ESC @, and where the table has no glyph. Other command or control bytes show as
/// "\xNN". Lines longer than `columns` wrap as the printer wraps them. `columns` below
/// 1 counts as 48.
std::vector<PreviewLine> PreviewLines(std::string_view bytes, std::int64_t columns,
                                      std::optional<PrinterFamily> family = std::nullopt);

/// The lines of `PreviewLines` as text, one per printed line:
///
///   "BWHI|<the line, aligned within columns>|"
///
/// The four-character marker field shows B (bold), W (double width or more),
/// H (double height or more) and I (white on black) for any character on the line,
/// a blank where that style is off. Wide characters are followed by blanks to fill
/// the columns they take. A cut is the line "~~~~ cut ~~~~" or "~~~~ partial cut ~~~~",
/// an image "~~~~ image <dots>x<rows> ~~~~".
std::string Preview(std::string_view bytes, std::int64_t columns, std::optional<PrinterFamily> family = std::nullopt);

}  // namespace brivex::escpos
