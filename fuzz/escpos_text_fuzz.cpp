// Text on a receipt comes from outside (names, notes, dishes): whatever its bytes, the
// printer must receive no control byte but the line feed, so no text can switch the
// printer into a command. Documents decoded from the input must render the same way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "escpos/encoder.hpp"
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

  // The same bytes as a document, when they decode as one.
  auto parsed = json::parseValue(input);
  if (!parsed) return 0;
  std::vector<escpos::PrintData> document;
  if (!json::decode(*parsed, document)) return 0;
  std::string rendered = escpos::FromDataArray(document);
  check(fuzz::strayControlAt(rendered) == std::string_view::npos, "a rendered document holds no stray control");
  check(rendered.size() <= 64 + 8 * size, "a rendered document is bounded by its input");
  return 0;
}
