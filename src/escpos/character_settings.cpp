/*
 * Turns a printer's two configuration texts into character settings, or an error naming the text
 * it rejects, and gives the configuration name for existing settings.
 */
#include "escpos/character_settings.hpp"

#include <string>

namespace brivex::escpos {

Result<CharacterSettings> characterSettingsFrom(std::string_view characters, std::string_view family) {
  CharacterSettings settings;
  // The family is settled first because the table check below depends on it. An empty text keeps
  // the default, Epson.
  if (!family.empty()) {
    auto known = familyByName(family);
    if (!known) return fail("unknown printerFamily \"" + std::string(family) + "\"");
    settings.family = *known;
  }
  if (characters.empty() || characters == "utf8") {
    settings.mode = CharacterMode::Utf8;
  } else if (characters == "ascii") {
    settings.mode = CharacterMode::Ascii;
  } else if (characters == "auto") {
    settings.mode = CharacterMode::Auto;
  } else if (auto page = codePageByName(characters)) {
    // A known table name still fails if the family has no number for it, since
    // Encoder::SelectTable would then send nothing.
    if (!tableNumber(settings.family, *page)) {
      return fail("character table " + std::string(characters) + " is not available on " +
                  std::string(familyTraits(settings.family).name) + " printers");
    }
    settings.mode = CharacterMode::Table;
    settings.table = *page;
  } else {
    return fail("unknown characters \"" + std::string(characters) + "\"");
  }
  return settings;
}

std::string_view charactersName(const CharacterSettings& settings) {
  switch (settings.mode) {
    case CharacterMode::Ascii:
      return "ascii";
    case CharacterMode::Auto:
      return "auto";
    case CharacterMode::Table:
      // The table field counts in this mode only; elsewhere it just holds its default.
      return codePageName(settings.table);
    case CharacterMode::Utf8:
      break;
  }
  return "utf8";
}

}  // namespace brivex::escpos
