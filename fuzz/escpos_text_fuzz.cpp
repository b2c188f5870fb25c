// Text on a receipt comes from outside (names, notes, dishes): whatever its bytes, the
// printer must receive no control byte but the line feed, so no text can switch the
// printer into a command. Documents decoded from the input must render the same way.
// Every character mode is run: in a table mode each byte from 0x80 on must be a glyph of
// the table the job selected last, in "ascii" there is none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "escpos/encoder.hpp"
#include "escpos/printer_family.hpp"
#include "fuzz_check.hpp"

using namespace brivex;
using brivex::fuzz::check;

namespace {

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Plain ASCII has no diacritics: cleaning only drops what is not printable.
std::string printableAscii(std::string_view s) {
  std::string out;
  for (char c : s) {
    if ((c >= 0x20 && c < 0x7F) || c == '\n') out.push_back(c);
  }
  return out;
}

// Every character mode, with the families whose quirks change the bytes.
std::vector<escpos::CharacterSettings> everyMode() {
  using escpos::CharacterMode;
  using escpos::PrinterFamily;
  std::vector<escpos::CharacterSettings> modes = {
      {CharacterMode::Ascii, escpos::CodePage::Cp437, PrinterFamily::Epson},
      {CharacterMode::Ascii, escpos::CodePage::Cp437, PrinterFamily::Clone},
      {CharacterMode::Auto, escpos::CodePage::Cp437, PrinterFamily::Epson},
      {CharacterMode::Auto, escpos::CodePage::Cp437, PrinterFamily::Clone},
  };
  for (escpos::CodePage page : escpos::allCodePages())
    modes.push_back({CharacterMode::Table, page, PrinterFamily::Epson});
  modes.push_back({CharacterMode::Table, escpos::CodePage::Cp858, PrinterFamily::Star});
  return modes;
}

// Reads a job of a character mode as the printer would and returns the offset of the
// first byte that is not printable ASCII, a line feed, a glyph of the table selected
// since the last reset or font change, or part of a command the renderer issues (ESC @,
// ESC a, ESC E, GS !, GS B, GS V, ESC t n with a number of the family, FS . and the
// family's buzzer); npos when none.
std::size_t strayByteAt(std::string_view job, const escpos::CharacterSettings& mode) {
  const std::string_view beep = escpos::familyTraits(mode.family).beep;
  std::optional<escpos::CodePage> table;
  for (std::size_t i = 0; i < job.size(); ++i) {
    const auto c = static_cast<unsigned char>(job[i]);
    const std::string_view rest = job.substr(i);
    if (!beep.empty() && rest.starts_with(beep)) {
      i += beep.size() - 1;
    } else if (rest.starts_with("\x1C.")) {
      i += 1;
    } else if (rest.size() >= 3 && rest[0] == 0x1B && rest[1] == 't') {
      table = escpos::tableForNumber(mode.family, static_cast<std::uint8_t>(rest[2]));
      if (!table) return i;
      i += 2;
    } else if (c == 0x1B || c == 0x1D) {
      if (rest.size() < 2) return i;
      const char op = rest[1];
      // A reset and a font change may cost the printer its table: a byte from 0x80 on
      // needs a new ESC t before it.
      if (c == 0x1B && op == '@') {
        table.reset();
        i += 1;
        continue;
      }
      const bool known = c == 0x1B ? (op == 'a' || op == 'E') : (op == '!' || op == 'B' || op == 'V');
      if (!known || rest.size() < 3) return i;
      if (c == 0x1D && op == '!') table.reset();
      i += 2;
    } else if (c >= 0x80) {
      if (mode.mode == escpos::CharacterMode::Ascii || !table || escpos::decodeByte(*table, c) == 0) return i;
    } else if (fuzz::isCommandByte(c)) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string cleaned = escpos::cleanText(input);
  check(!fuzz::hasControl(cleaned), "cleanText leaves no control byte but LF");
  // Decomposition may lengthen a character (a base and a spacing mark that never
  // recompose), but never by more than a small factor.
  check(cleaned.size() <= 4 * size, "cleanText output is bounded");
  if (isAscii(input)) check(cleaned == printableAscii(input), "ASCII text only loses its control bytes");

  std::string job = escpos::NewEncoder().Text(input).Encode();
  check(job == "\x1b@" + cleaned, "Text sends exactly the cleaned text");

  std::string stripped = escpos::stripDiacritics(input);
  check(stripped.size() <= 4 * size, "stripDiacritics output is bounded");

  static const std::vector<escpos::CharacterSettings> modes = everyMode();
  for (const auto& mode : modes) {
    const std::string inMode = escpos::NewEncoder(mode).Text(input).Encode();
    check(strayByteAt(inMode, mode) == std::string_view::npos,
          "a character mode sends only printable ASCII, LF and glyphs of the selected table");
    check(inMode.size() <= 16 + 4 * size, "a character mode's text is bounded by its input");
  }

  // The same bytes as a document, when they decode as one.
  auto parsed = json::parseValue(input);
  if (!parsed) return 0;
  std::vector<escpos::PrintData> document;
  if (!json::decode(*parsed, document)) return 0;
  std::string rendered = escpos::FromDataArray(document);
  check(fuzz::strayControlAt(rendered) == std::string_view::npos, "a rendered document holds no stray control");
  check(rendered.size() <= 64 + 8 * size, "a rendered document is bounded by its input");
  for (const auto& mode : modes) {
    const std::string inMode = escpos::FromDataArray(document, {mode, true});
    check(strayByteAt(inMode, mode) == std::string_view::npos, "a document in a character mode holds no stray byte");
  }
  return 0;
}
