// The printer families as data. The ESC t numbers are those of the Epson ESC/POS
// character code tables, which Star's ESC/POS emulation and the clones share for these
// tables (clones repeat some higher up too; the low numbers work on all of them).
#include "escpos/printer_family.hpp"

#include <array>
#include <span>

namespace brivex::escpos {
namespace {

// By ascending number. ISO-8859-15 (40) comes last: Star's emulation and the clones
// offer every table but that one.
constexpr std::array<TableNumber, 7> kEpsonTables = {{
    {CodePage::Cp437, 0},
    {CodePage::Cp850, 2},
    {CodePage::Cp865, 5},
    {CodePage::Cp1252, 16},
    {CodePage::Cp852, 18},
    {CodePage::Cp858, 19},
    {CodePage::Iso8859_15, 40},
}};
constexpr std::span<const TableNumber> kCommonTables = std::span(kEpsonTables).first(6);

// Epson: ESC ( A pL pH fn=48 pattern count time (pattern 1, three times, 1 s).
constexpr char kEpsonBeep[] = {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30, 0x31, 0x03, 0x0A};
// Clones: ESC B n t (three times, 3 x 50 ms).
constexpr char kCloneBeep[] = {0x1B, 0x42, 0x03, 0x03};

constexpr std::array<FamilyTraits, 3> kFamilies = {{
    {PrinterFamily::Epson, "epson", kEpsonTables, false, std::string_view(kEpsonBeep, sizeof kEpsonBeep)},
    // Star's ESC/POS emulation has its buzzer on another command, not sent.
    {PrinterFamily::Star, "star", kCommonTables, false, {}},
    {PrinterFamily::Clone, "clone", kCommonTables, true, std::string_view(kCloneBeep, sizeof kCloneBeep)},
}};

constexpr std::array<CodePage, 5> kAutoCandidates = {CodePage::Cp858, CodePage::Cp1252, CodePage::Cp852,
                                                     CodePage::Cp865, CodePage::Cp437};

}  // namespace

const FamilyTraits& familyTraits(PrinterFamily family) { return kFamilies[static_cast<std::size_t>(family)]; }

std::optional<PrinterFamily> familyByName(std::string_view name) {
  for (const auto& f : kFamilies)
    if (f.name == name) return f.family;
  return std::nullopt;
}

std::optional<std::uint8_t> tableNumber(PrinterFamily family, CodePage page) {
  for (const auto& t : familyTraits(family).tables)
    if (t.page == page) return t.number;
  return std::nullopt;
}

std::optional<CodePage> tableForNumber(PrinterFamily family, std::uint8_t number) {
  for (const auto& t : familyTraits(family).tables)
    if (t.number == number) return t.page;
  return std::nullopt;
}

std::span<const CodePage> autoCandidates() { return kAutoCandidates; }

}  // namespace brivex::escpos
