#pragma once
// From a printer's stored settings to how its jobs are rendered.

#include "config/config_service.hpp"
#include "escpos/document.hpp"

namespace brivex::printer {

/// The character settings of a configured printer. Values the agent does not know (a
/// hand-edited printers.json) are logged, "Printer %s: %s; printing its text as UTF-8",
/// and print as a printer without character settings (its family kept when that one
/// is known).
escpos::CharacterSettings characterSettingsOf(const config::PrinterConfig& config);

/// The rendering of one job for a configured printer: its character settings and, for
/// a staff ticket on a printer with `beep` set, the buzzer after the cut.
escpos::RenderOptions renderOptionsFor(const config::PrinterConfig& config, bool staffTicket);

}  // namespace brivex::printer
