#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "escpos/character_settings.hpp"

namespace brivex::printer {

/// The ESC/POS bytes of the test page, stamped with the broken-down local time `local`
/// as "YYYY-MM-DD HH:MM:SS", for a printer with `characters`.
std::string testPageBytes(const std::tm& local, const escpos::CharacterSettings& characters = {});

/// The characters the character test page prints in every table.
inline constexpr std::u32string_view kCharacterSample = U"€ ß ø æ å ü é Ø Æ Å Ü É";

/// The ESC/POS bytes of the character test page of `family`: for each table the family
/// offers, a line with its ESC t number and name, then `kCharacterSample` in that table
/// (a character the table lacks prints "?"), so the person setting a printer up sees
/// which table prints right.
std::string characterTestPageBytes(escpos::PrinterFamily family);

}  // namespace brivex::printer
