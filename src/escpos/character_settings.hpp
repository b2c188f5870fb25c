#pragma once
// How a printer wants its text: as UTF-8 bytes (the printer decides), ASCII only, in one
// character table, or in whichever table of its family holds each character.

#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "escpos/code_pages.hpp"
#include "escpos/printer_family.hpp"

namespace brivex::escpos {

/// "utf8" (diacritics removed, the rest as UTF-8 bytes), "ascii" (transliteration only),
/// one named table, or "auto" (per character among the family's candidates).
enum class CharacterMode : std::uint8_t { Utf8, Ascii, Table, Auto };

/// The character settings of one printer. The default is a printer configured without
/// any: UTF-8 text, Epson commands.
struct CharacterSettings {
  CharacterMode mode = CharacterMode::Utf8;
  /// The table of `CharacterMode::Table`.
  CodePage table = CodePage::Cp437;
  PrinterFamily family = PrinterFamily::Epson;

  bool operator==(const CharacterSettings&) const = default;
};

/// The settings named by a printer's `characters` and `printerFamily` values; empty
/// texts mean "utf8" and "epson". Errors: unknown characters "x"; unknown printerFamily
/// "x"; character table x is not available on y printers.
Result<CharacterSettings> characterSettingsFrom(std::string_view characters, std::string_view family);

/// The configuration name of the settings' characters: "utf8", "ascii", "auto" or the
/// table's name.
std::string_view charactersName(const CharacterSettings& settings);

}  // namespace brivex::escpos
