#pragma once
// The single-byte character tables that receipt printers select with ESC t n, as data:
// which glyph each byte 0x80..0xFF prints. Bytes below 0x80 are ASCII in all of them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brivex::escpos {

/// A character table a printer can hold.
enum class CodePage : std::uint8_t { Cp437, Cp850, Cp852, Cp858, Cp865, Cp1252, Iso8859_15 };

/// Every table, in the order of `CodePage`.
std::span<const CodePage> allCodePages();

/// The table's configuration name: "cp437", "cp850", "cp852", "cp858", "cp865",
/// "cp1252", "iso8859-15".
std::string_view codePageName(CodePage page);
/// The table's printed name: "CP437", ..., "ISO-8859-15".
std::string_view codePageLabel(CodePage page);
/// The table named `name` (a configuration name, exactly), or none.
std::optional<CodePage> codePageByName(std::string_view name);

/// The code point that byte `b` (0x80..0xFF) prints in `page`; 0 when the table has no
/// printable glyph there (unassigned bytes, C1 controls).
char32_t decodeByte(CodePage page, unsigned char b);
/// The byte (0x80..0xFF) that prints `cp` in `page`; 0 when the table lacks it.
unsigned char encodeChar(CodePage page, char32_t cp);

}  // namespace brivex::escpos
