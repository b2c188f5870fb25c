#pragma once
// A plain-text picture of what an ESC/POS job puts on paper, for people and tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace brivex::escpos {

/// Interprets `bytes` as a receipt printer with `columns` characters a line would
/// (ESC @, ESC a, ESC E, GS !, GS B, GS V, line feeds) and returns one text line per
/// printed line:
///
///   "BWHI|<the line, aligned within columns>|"
///
/// The four-character marker field shows B (bold), W (double width or more),
/// H (double height or more) and I (white on black) for any character on the line,
/// a blank where that style is off. Wide characters are followed by blanks to fill
/// the columns they take. Bytes above 0x7F show as '?' (the printer's code page
/// decides their glyph), other command or control bytes as "\xNN". Lines longer
/// than `columns` wrap as the printer wraps them. A cut is the line
/// "~~~~ cut ~~~~" or "~~~~ partial cut ~~~~". `columns` below 1 counts as 48.
std::string Preview(std::string_view bytes, std::int64_t columns);

}  // namespace brivex::escpos
