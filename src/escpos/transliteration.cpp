// The transliteration table, sorted by code point. Letters that decompose into a base
// letter and nonspacing marks (é, ñ, ő, ...) are not listed: the step after this one
// removes their marks. Listed are the letters without such a decomposition in Latin-1
// Supplement, Latin Extended-A and -B, the Nordic å/Å (spelt "aa" as Danes and
// Norwegians do without the letter), and common punctuation and symbols.
#include "escpos/transliteration.hpp"

#include <algorithm>
#include <array>

namespace brivex::escpos {
namespace {

struct Entry {
  char32_t cp;
  std::string_view ascii;
};

constexpr Entry kTable[] = {
    // Latin-1 Supplement
    {0x00A0, " "},    // no-break space
    {0x00A1, "!"},    // ¡
    {0x00A2, "c"},    // ¢
    {0x00A3, "GBP"},  // £
    {0x00A5, "JPY"},  // ¥
    {0x00A6, "|"},    // ¦
    {0x00A9, "(C)"},  // ©
    {0x00AA, "a"},    // ª
    {0x00AB, "<<"},   // «
    {0x00AD, ""},     // soft hyphen
    {0x00AE, "(R)"},  // ®
    {0x00B1, "+/-"},  // ±
    {0x00B2, "2"},    // ²
    {0x00B3, "3"},    // ³
    {0x00B5, "u"},    // µ
    {0x00B7, "."},    // ·
    {0x00B9, "1"},    // ¹
    {0x00BA, "o"},    // º
    {0x00BB, ">>"},   // »
    {0x00BC, "1/4"},  // ¼
    {0x00BD, "1/2"},  // ½
    {0x00BE, "3/4"},  // ¾
    {0x00BF, "?"},    // ¿
    {0x00C5, "AA"},   // Å
    {0x00C6, "AE"},   // Æ
    {0x00D0, "D"},    // Ð
    {0x00D7, "x"},    // ×
    {0x00D8, "O"},    // Ø
    {0x00DE, "TH"},   // Þ
    {0x00DF, "ss"},   // ß
    {0x00E5, "aa"},   // å
    {0x00E6, "ae"},   // æ
    {0x00F0, "d"},    // ð
    {0x00F7, "/"},    // ÷
    {0x00F8, "o"},    // ø
    {0x00FE, "th"},   // þ
    // Latin Extended-A
    {0x0110, "D"},   // Đ
    {0x0111, "d"},   // đ
    {0x0126, "H"},   // Ħ
    {0x0127, "h"},   // ħ
    {0x0131, "i"},   // ı
    {0x0132, "IJ"},  // Ĳ
    {0x0133, "ij"},  // ĳ
    {0x0138, "q"},   // ĸ
    {0x013F, "L"},   // Ŀ
    {0x0140, "l"},   // ŀ
    {0x0141, "L"},   // Ł
    {0x0142, "l"},   // ł
    {0x0149, "'n"},  // ŉ
    {0x014A, "NG"},  // Ŋ
    {0x014B, "ng"},  // ŋ
    {0x0152, "OE"},  // Œ
    {0x0153, "oe"},  // œ
    {0x0166, "T"},   // Ŧ
    {0x0167, "t"},   // ŧ
    {0x017F, "s"},   // ſ
    // Latin Extended-B
    {0x0180, "b"},   // ƀ
    {0x0181, "B"},   // Ɓ
    {0x0182, "B"},   // Ƃ
    {0x0183, "b"},   // ƃ
    {0x0184, "B"},   // Ƅ
    {0x0185, "b"},   // ƅ
    {0x0186, "O"},   // Ɔ
    {0x0187, "C"},   // Ƈ
    {0x0188, "c"},   // ƈ
    {0x0189, "D"},   // Ɖ
    {0x018A, "D"},   // Ɗ
    {0x018B, "D"},   // Ƌ
    {0x018C, "d"},   // ƌ
    {0x018D, "d"},   // ƍ
    {0x018E, "E"},   // Ǝ
    {0x018F, "E"},   // Ə
    {0x0190, "E"},   // Ɛ
    {0x0191, "F"},   // Ƒ
    {0x0192, "f"},   // ƒ
    {0x0193, "G"},   // Ɠ
    {0x0194, "G"},   // Ɣ
    {0x0195, "hv"},  // ƕ
    {0x0196, "I"},   // Ɩ
    {0x0197, "I"},   // Ɨ
    {0x0198, "K"},   // Ƙ
    {0x0199, "k"},   // ƙ
    {0x019A, "l"},   // ƚ
    {0x019B, "l"},   // ƛ
    {0x019C, "M"},   // Ɯ
    {0x019D, "N"},   // Ɲ
    {0x019E, "n"},   // ƞ
    {0x019F, "O"},   // Ɵ
    {0x01A2, "OI"},  // Ƣ
    {0x01A3, "oi"},  // ƣ
    {0x01A4, "P"},   // Ƥ
    {0x01A5, "p"},   // ƥ
    {0x01A6, "R"},   // Ʀ
    {0x01A7, "S"},   // Ƨ
    {0x01A8, "s"},   // ƨ
    {0x01A9, "SH"},  // Ʃ
    {0x01AA, "sh"},  // ƪ
    {0x01AB, "t"},   // ƫ
    {0x01AC, "T"},   // Ƭ
    {0x01AD, "t"},   // ƭ
    {0x01AE, "T"},   // Ʈ
    {0x01B1, "U"},   // Ʊ
    {0x01B2, "V"},   // Ʋ
    {0x01B3, "Y"},   // Ƴ
    {0x01B4, "y"},   // ƴ
    {0x01B5, "Z"},   // Ƶ
    {0x01B6, "z"},   // ƶ
    {0x01B7, "Z"},   // Ʒ
    {0x01B8, "Z"},   // Ƹ
    {0x01B9, "z"},   // ƹ
    {0x01BA, "z"},   // ƺ
    {0x01BB, "2"},   // ƻ
    {0x01BC, "5"},   // Ƽ
    {0x01BD, "5"},   // ƽ
    {0x01BE, "ts"},  // ƾ
    {0x01BF, "w"},   // ƿ
    {0x01C0, "|"},   // ǀ
    {0x01C1, "||"},  // ǁ
    {0x01C2, "|"},   // ǂ
    {0x01C3, "!"},   // ǃ
    {0x01C4, "DZ"},  // Ǆ
    {0x01C5, "Dz"},  // ǅ
    {0x01C6, "dz"},  // ǆ
    {0x01C7, "LJ"},  // Ǉ
    {0x01C8, "Lj"},  // ǈ
    {0x01C9, "lj"},  // ǉ
    {0x01CA, "NJ"},  // Ǌ
    {0x01CB, "Nj"},  // ǋ
    {0x01CC, "nj"},  // ǌ
    {0x01DD, "e"},   // ǝ
    {0x01E4, "G"},   // Ǥ
    {0x01E5, "g"},   // ǥ
    {0x01F1, "DZ"},  // Ǳ
    {0x01F2, "Dz"},  // ǲ
    {0x01F3, "dz"},  // ǳ
    {0x01F6, "HV"},  // Ƕ
    {0x01F7, "W"},   // Ƿ
    {0x021C, "Y"},   // Ȝ
    {0x021D, "y"},   // ȝ
    {0x0220, "N"},   // Ƞ
    {0x0221, "d"},   // ȡ
    {0x0222, "OU"},  // Ȣ
    {0x0223, "ou"},  // ȣ
    {0x0224, "Z"},   // Ȥ
    {0x0225, "z"},   // ȥ
    {0x0234, "l"},   // ȴ
    {0x0235, "n"},   // ȵ
    {0x0236, "t"},   // ȶ
    {0x0237, "j"},   // ȷ
    {0x0238, "db"},  // ȸ
    {0x0239, "qp"},  // ȹ
    {0x023A, "A"},   // Ⱥ
    {0x023B, "C"},   // Ȼ
    {0x023C, "c"},   // ȼ
    {0x023D, "L"},   // Ƚ
    {0x023E, "T"},   // Ⱦ
    {0x023F, "s"},   // ȿ
    {0x0240, "z"},   // ɀ
    {0x0241, "'"},   // Ɂ
    {0x0242, "'"},   // ɂ
    {0x0243, "B"},   // Ƀ
    {0x0244, "U"},   // Ʉ
    {0x0245, "V"},   // Ʌ
    {0x0246, "E"},   // Ɇ
    {0x0247, "e"},   // ɇ
    {0x0248, "J"},   // Ɉ
    {0x0249, "j"},   // ɉ
    {0x024A, "Q"},   // Ɋ
    {0x024B, "q"},   // ɋ
    {0x024C, "R"},   // Ɍ
    {0x024D, "r"},   // ɍ
    {0x024E, "Y"},   // Ɏ
    {0x024F, "y"},   // ɏ
    // IPA Extensions: the base letter of ǯ
    {0x0292, "z"},  // ʒ
    // Latin Extended Additional
    {0x1E9E, "SS"},  // ẞ
    // General Punctuation
    {0x2002, " "},     // en space
    {0x2003, " "},     // em space
    {0x2007, " "},     // figure space
    {0x2009, " "},     // thin space
    {0x200B, ""},      // zero width space
    {0x2010, "-"},     // hyphen
    {0x2011, "-"},     // non-breaking hyphen
    {0x2012, "-"},     // figure dash
    {0x2013, "-"},     // en dash
    {0x2014, "-"},     // em dash
    {0x2015, "-"},     // horizontal bar
    {0x2018, "'"},     // ‘
    {0x2019, "'"},     // ’
    {0x201A, "'"},     // ‚
    {0x201B, "'"},     // ‛
    {0x201C, "\""},    // “
    {0x201D, "\""},    // ”
    {0x201E, "\""},    // „
    {0x201F, "\""},    // ‟
    {0x2020, "+"},     // †
    {0x2022, "*"},     // •
    {0x2026, "..."},   // …
    {0x202F, " "},     // narrow no-break space
    {0x2030, "0/00"},  // ‰
    {0x2032, "'"},     // ′
    {0x2033, "\""},    // ″
    {0x2039, "<"},     // ‹
    {0x203A, ">"},     // ›
    {0x2044, "/"},     // ⁄
    // Currency, letterlike and mathematical symbols
    {0x20AC, "EUR"},  // €
    {0x2116, "No"},   // №
    {0x2122, "TM"},   // ™
    {0x2212, "-"},    // minus sign
    {0xFEFF, ""},     // zero width no-break space (byte order mark)
};

constexpr bool sorted() {
  for (std::size_t i = 1; i < std::size(kTable); ++i)
    if (kTable[i - 1].cp >= kTable[i].cp) return false;
  return true;
}
static_assert(sorted(), "the transliteration table must be sorted by code point, without repeats");

}  // namespace

std::optional<std::string_view> transliterate(char32_t cp) {
  const auto* end = std::end(kTable);
  const auto* found =
      std::lower_bound(std::begin(kTable), end, cp, [](const Entry& e, char32_t c) { return e.cp < c; });
  if (found == end || found->cp != cp) return std::nullopt;
  return found->ascii;
}

}  // namespace brivex::escpos
