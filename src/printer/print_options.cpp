/*
 * Turns a printer's stored settings into render options, replacing unusable character settings
 * with a fallback instead of returning an error.
 */
#include "printer/print_options.hpp"

#include "common/logger.hpp"

namespace brivex::printer {

escpos::CharacterSettings characterSettingsOf(const config::PrinterConfig& config) {
  const auto& settings = config.PrintSettings;
  auto characters = escpos::characterSettingsFrom(settings.Characters, settings.PrinterFamily);
  if (characters) return *characters;
  logPrintf("Printer %s: %s; printing its text as UTF-8", config.PrinterID.c_str(),
            characters.error().message().c_str());
  // Tries again without the character setting to keep the family; if that fails too, default
  // CharacterSettings are used.
  return escpos::characterSettingsFrom("", settings.PrinterFamily).value_or(escpos::CharacterSettings{});
}

escpos::RenderOptions renderOptionsFor(const config::PrinterConfig& config, bool staffTicket) {
  return {characterSettingsOf(config), staffTicket && config.PrintSettings.Beep, nullptr};
}

}  // namespace brivex::printer
