#pragma once
// What differs between the receipt printer families the agent drives: the ESC t number
// of each character table, the double-byte mode of the clones and the buzzer command.
// Kept as data, one table per family, in printer_family.cpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "escpos/code_pages.hpp"

namespace brivex::escpos {

/// "epson": Epson ESC/POS; "star": Star printers in ESC/POS emulation; "clone":
/// Xprinter/Zjiang-type ESC/POS clones.
enum class PrinterFamily : std::uint8_t { Epson, Star, Clone };

/// A character table and the n of the ESC t n that selects it.
struct TableNumber {
  CodePage page;
  std::uint8_t number;
};

/// The traits of one family.
struct FamilyTraits {
  PrinterFamily family;
  std::string_view name;
  /// Every table the family offers, by ascending number.
  std::span<const TableNumber> tables;
  /// The printer boots in a double-byte (Chinese) mode where every byte from 0x80 on
  /// starts a two-byte character: FS . (1C 2E) must follow every ESC @.
  bool leavesDoubleByteMode;
  /// The bytes that sound the buzzer once; empty when the family has none the agent
  /// can send.
  std::string_view beep;
};

/// The traits of `family`.
const FamilyTraits& familyTraits(PrinterFamily family);
/// The family named `name` ("epson", "star", "clone", exactly), or none.
std::optional<PrinterFamily> familyByName(std::string_view name);
/// The ESC t number of `page` on `family`, or none when the family lacks the table.
std::optional<std::uint8_t> tableNumber(PrinterFamily family, CodePage page);
/// The table ESC t `number` selects on `family`, or none.
std::optional<CodePage> tableForNumber(PrinterFamily family, std::uint8_t number);

/// The tables "auto" chooses from, in order of preference (before the family's limits).
std::span<const CodePage> autoCandidates();

}  // namespace brivex::escpos
