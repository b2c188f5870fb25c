/*
 * Builds two ESC/POS pages as byte strings and leaves sending them to the caller. Each page is one
 * chain of encoder calls, ended by a cut and Encode, so the call order is the print order. One
 * page is fixed text with a time stamp; the other loops over a printer family's tables and prints
 * the same sample in each.
 */
#include "printer/test_page.hpp"

#include "common/strings.hpp"
#include "escpos/encoder.hpp"

namespace brivex::printer {

std::string testPageBytes(const std::tm& local, const escpos::CharacterSettings& characters) {
  // std::tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 prints as
  // 2025-01.
  const std::string stamp = strprintf("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  auto page = escpos::NewEncoder(characters);
  // Size and bold hold until changed, so both are set back before the body text.
  page.Align(escpos::AlignCenter)
      .Size(2, 2)
      .Bold(true)
      .Text("Brivex Printer")
      .Newline(1)
      .Size(1, 1)
      .Bold(false)
      .Text("Test Print Successful")
      .Newline(1)
      .Text(stamp)
      .Newline(2)
      .Align(escpos::AlignLeft)
      .Text("If you can read this,")
      .Newline(1)
      .Text("your printer is configured correctly.")
      .Newline(2)
      .Cut(false);
  return std::move(page).Encode();
}

std::string characterTestPageBytes(escpos::PrinterFamily family) {
  const auto& traits = escpos::familyTraits(family);
  // "ascii": the reset takes a clone out of its double-byte mode, and no table is chosen
  // for the page; each sample line selects its own.
  auto page = escpos::NewEncoder({escpos::CharacterMode::Ascii, escpos::CodePage::Cp437, family});
  page.Align(escpos::AlignCenter)
      .Bold(true)
      .Text("Character test")
      .Bold(false)
      .Newline(1)
      .Text(strprintf("Printer family: %s", std::string(traits.name).c_str()))
      .Newline(2)
      .Align(escpos::AlignLeft)
      .Text("Each table's line should show:")
      .Newline(1)
      .Text("euro, sharp s, slashed o, ae,")
      .Newline(1)
      .Text("ring a, u and e with accents,")
      .Newline(1)
      .Text("then O, AE, A, U, E in capitals.")
      .Newline(1)
      .Text("Set the printer to the table")
      .Newline(1)
      .Text("whose line came out right.")
      .Newline(2);
  for (const auto& table : traits.tables) {
    page.Text(strprintf("ESC t %d  %s", table.number, std::string(escpos::codePageLabel(table.page)).c_str()))
        .Newline(1);
    escpos::PrintedText sample;
    for (char32_t cp : kCharacterSample) {
      // ASCII skips the lookup. A 0 from encodeChar means the table lacks the character: the euro
      // sign, absent from CP437, becomes "?" there.
      const unsigned char b = cp < 0x80 ? static_cast<unsigned char>(cp) : escpos::encodeChar(table.page, cp);
      sample.push_back({b != 0 ? b : static_cast<unsigned char>('?'), table.page});
    }
    // One byte can print differently in each table, so the table must be selected before its
    // cells.
    page.SelectTable(table.page).appendCells(sample).Newline(2);
  }
  page.Cut(false);
  return std::move(page).Encode();
}

}  // namespace brivex::printer
