#pragma once
// The Unicode step of cleaning receipt text, one backend per platform: utf8proc
// (mark_stripping_utf8proc.cpp) or the operating system (mark_stripping_win.cpp).
#include <string>
#include <string_view>

namespace brivex::escpos {

/// Appends `run` (valid UTF-8) canonically decomposed (NFD), with every code point of
/// general category Mn (nonspacing mark) removed, and recomposed (NFC): "Crème" ->
/// "Creme", "ñ" -> "n"; letters without such a decomposition ("ø", "ß") stay. Never fails:
/// should the system refuse the text, `run` is appended as it is.
void appendWithoutMarks(std::string& out, std::string_view run);

/// Appends `run` (valid UTF-8) canonically composed (NFC): "e" followed by a combining
/// acute becomes "é". Never fails: should the system refuse the text, `run` is appended
/// as it is.
void appendComposed(std::string& out, std::string_view run);

}  // namespace brivex::escpos
