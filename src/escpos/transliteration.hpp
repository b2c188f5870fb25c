#pragma once
// ASCII stand-ins for characters that no table of a printer holds: the Latin letters
// that have no decomposition into a base letter and marks (ß, æ, ø, ł, ...), a few that
// have one but read better spelt out (å -> aa), and typographic punctuation and symbols.

#include <optional>
#include <string_view>

namespace brivex::escpos {

/// The ASCII text that stands in for `cp` (possibly empty, for invisible characters),
/// or none when the table has no entry: "€" -> "EUR", "ß" -> "ss", "—" -> "-".
std::optional<std::string_view> transliterate(char32_t cp);

}  // namespace brivex::escpos
