/*
 * Pins the exact bytes the receipt encoder produces, for printer commands and for text. The
 * command tables call methods on a fresh Encoder and compare Encode() with ESC/POS sequences
 * written as hex. Most text tables run each string through Text() and also through stripDiacritics
 * or cleanText, and both routes must give the same result. As an independent check, the accent
 * stripping is compared with utf8proc's own normalisation over a range of Latin letters.
 */
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "escpos/encoder.hpp"
#include "support/hex_bytes.hpp"

namespace brivex::escpos {
namespace {

using test::hex;
using test::toHex;

struct CommandCase {
  const char* name;
  std::function<void(Encoder&)> apply;
  const char* bytes;
};

// Out-of-range arguments fall back instead of reaching the printer: a line count of zero or below
// writes nothing, and alignments 5 and -1 are sent as left (00). Both cuts feed five lines first,
// hence the five 0A before 1D 56.
TEST(EncoderCommands, AppendExactBytes) {
  const CommandCase cases[] = {
      {"initialize", [](Encoder& e) { e.Initialize(); }, "1B 40"},
      {"newline 0", [](Encoder& e) { e.Newline(0); }, ""},
      {"newline -3", [](Encoder& e) { e.Newline(-3); }, ""},
      {"newline 2", [](Encoder& e) { e.Newline(2); }, "0A 0A"},
      {"align left", [](Encoder& e) { e.Align(AlignLeft); }, "1B 61 00"},
      {"align center", [](Encoder& e) { e.Align(AlignCenter); }, "1B 61 01"},
      {"align right", [](Encoder& e) { e.Align(AlignRight); }, "1B 61 02"},
      {"align 5", [](Encoder& e) { e.Align(static_cast<Alignment>(5)); }, "1B 61 00"},
      {"align -1", [](Encoder& e) { e.Align(static_cast<Alignment>(-1)); }, "1B 61 00"},
      {"bold on", [](Encoder& e) { e.Bold(true); }, "1B 45 01"},
      {"bold off", [](Encoder& e) { e.Bold(false); }, "1B 45 00"},
      {"invert on", [](Encoder& e) { e.Invert(true); }, "1D 42 01"},
      {"invert off", [](Encoder& e) { e.Invert(false); }, "1D 42 00"},
      {"partial cut", [](Encoder& e) { e.Cut(true); }, "0A 0A 0A 0A 0A 1D 56 01"},
      {"full cut", [](Encoder& e) { e.Cut(false); }, "0A 0A 0A 0A 0A 1D 56 00"},
      {"empty text", [](Encoder& e) { e.Text(""); }, ""},
      {"chained", [](Encoder& e) { e.Bold(true).Text("Hi").Bold(false).Newline(1); }, "1B 45 01 48 69 1B 45 00 0A"},
  };
  for (const auto& c : cases) {
    Encoder e;
    c.apply(e);
    // The expected hex is parsed and printed again so that both sides have toHex's spelling; a
    // mismatch then shows as readable hex, not raw control bytes.
    EXPECT_EQ(toHex(e.Encode()), toHex(hex(c.bytes))) << c.name;
  }
}

TEST(EncoderCommands, NewEncoderStartsWithReset) {
  EXPECT_EQ(NewEncoder().Encode(), hex("1B 40"));
  EXPECT_EQ(NewEncoder().Text("A").Encode(), hex("1B 40 41"));
}

// The size byte is (width - 1) * 16 + (height - 1), with both factors first held to 1..8: Size(3,
// 1) gives 20, and Size(9, 12) counts as 8 by 8 and gives 77. The INT64_MIN row needs the clamp to
// come before the subtraction, which would overflow otherwise.
TEST(EncoderSize, WidthInHighNibbleHeightInLowClampedToEight) {
  struct Case {
    std::int64_t width, height;
    const char* bytes;
  } cases[] = {
      {1, 1, "1D 21 00"},
      {2, 1, "1D 21 10"},
      {1, 2, "1D 21 01"},
      {2, 2, "1D 21 11"},
      {3, 1, "1D 21 20"},
      {1, 3, "1D 21 02"},
      {0, 0, "1D 21 00"},
      {-7, 1, "1D 21 00"},
      {9, 12, "1D 21 77"},
      {8, 8, "1D 21 77"},
      {100, 1, "1D 21 70"},
      {1, 100, "1D 21 07"},
      {INT64_MIN, INT64_MAX, "1D 21 07"},
  };
  for (const auto& c : cases) {
    Encoder e;
    e.Size(c.width, c.height);
    EXPECT_EQ(toHex(e.Encode()), c.bytes) << "Size(" << c.width << ", " << c.height << ")";
  }
}

TEST(EncoderText, RemovesNonspacingMarksOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Caf\u00e9", "Cafe"},
      {"Cr\u00e8me Br\u00fbl\u00e9e", "Creme Brulee"},
      {"Espa\u00f1a", "Espana"},
      {"\u00c5ngstr\u00f6m", "Angstrom"},
      {"Cafe\u0301", "Cafe"},  // already decomposed
      {"Vi\u1ec7t", "Viet"},   // two marks on one letter
      {"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03b1"},
      {"\u00f8 \u00df \u00e6 \u20ac \u0142", "\u00f8 \u00df \u00e6 \u20ac \u0142"},  // no decomposition
      {"\ud55c\uad6d\uc5b4", "\ud55c\uad6d\uc5b4"},                                  // Hangul decomposes and recomposes
      {"\u0915\u093e", "\u0915\u093e"},                                              // spacing mark (Mc) stays
      {"\u0915\u0902", "\u0915"},                                                    // nonspacing mark (Mn) goes
      {"a\u20dd", "a\u20dd"},                                                        // enclosing mark (Me) stays
      {"\u212b", "A"},  // Angstrom sign: singleton decomposition
      {"Burger \U0001F354", "Burger \U0001F354"},
      {"Plain ASCII 123 !?", "Plain ASCII 123 !?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encoder().Text(c.in).Encode(), c.out) << c.in;
    EXPECT_EQ(stripDiacritics(c.in), c.out) << c.in;
  }
}

// utf8proc's own mark stripping removes Mn, Mc and Me; Latin letters carry only Mn, so
// there both must agree, in any neighbourhood of marks and letters.
std::string utf8procStripMarks(const std::string& s) {
  utf8proc_uint8_t* out = nullptr;
  // With UTF8PROC_NULLTERM the length argument 0 is ignored and reading ends at the first zero
  // byte, so `s` must not contain one.
  auto len = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()), 0, &out,
      static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_STRIPMARK));
  // A negative length is an error code; cast to size_t it would become a huge size, so it is
  // tested before the string is built.
  std::string result = len < 0 ? "<error>" : std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  // utf8proc_map allocates its result with malloc and leaves the release to the caller. After an
  // error the pointer is null, which free accepts.
  std::free(out);
  return result;
}

TEST(EncoderText, EveryLatinLetterStripsAsTheFullNormalisationDoes) {
  for (utf8proc_int32_t cp = 0xA0; cp <= 0x24F; ++cp) {
    utf8proc_uint8_t bytes[4];
    std::string letter(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(utf8proc_encode_char(cp, bytes)));
    // The letter stands alone, between ASCII letters, around a combining acute, between a leading
    // and a trailing mark, and beside both a strippable and an unstrippable letter.
    for (const std::string& text : {letter, "a" + letter + "b", letter + "\u0301" + letter,
                                    "\u0301" + letter + "\u0323", letter + "\u00e9\u0142" + letter}) {
      EXPECT_EQ(stripDiacritics(text), utf8procStripMarks(text)) << "U+" << std::hex << cp;
    }
  }
}

TEST(EncoderText, InvalidUtf8PassesThroughAroundCleanedText) {
  EXPECT_EQ(stripDiacritics("Caf\xC3"), "Caf\xC3");
  // The literals are split because a hex escape takes in every hex digit that follows: "\xFFCaf"
  // would read C, a and f as part of the number.
  EXPECT_EQ(stripDiacritics("\xFF"
                            "Caf\u00e9\xC3\x28"),
            "\xFF"
            "Cafe\xC3\x28");
  EXPECT_EQ(stripDiacritics("\xED\xA0\x80\u00e9"),
            "\xED\xA0\x80"
            "e");  // encoded surrogate
}

// Control characters go, except the line feed, and what they leave behind is checked again. In C2
// C2 01 C2 9F 85 90, dropping 01 and the pair C2 9F leaves C2 C2 85 90; the inner C2 85 is now a
// C1 control and goes, which joins C2 90, another one, so nothing is left. Inputs with embedded
// zero bytes carry an explicit length, since a plain literal would end at the first zero.
TEST(EncoderText, OutsideTextCannotCarryPrinterCommands) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"drawer kick", std::string("Ring twice\x1Bp\x00\x19\xFA!", 16), "Ring twicep\xFA!"},
      {"cut", std::string("Tip\x1DV\x00 me", 9), "TipV me"},
      {"reset and bold",
       "\x1B@Hi\x1B"
       "E\x01",
       "@HiE"},
      {"line feeds stay", "one\ntwo\r\nthree\rfour", "one\ntwo\nthreefour"},
      {"tab, bell, DEL",
       "a\tb\ac\x7F"
       "d",
       "abcd"},
      {"C1 controls with accents", "Cr\u00e8me\u0085\u009b1", "Creme1"},
      {"controls beside an accent",
       "\x1B"
       "a\x02\u00e9",
       "ae"},
      // A stray C2 and a continuation byte that meet once what stood between them is gone.
      {"C1 formed by a removed control", std::string("x\xC2\x00\x00\x85y", 6), "xy"},
      {"C1 formed by a removed C1", "x\xC2\xC2\x85\x85y", "xy"},
      {"C1 formed by a removed mark", "x\xC2\u0301\x85y", "xy"},
      {"C1 formed by removed C1s and controls", std::string("\xC2\xC2\x01\xC2\x9F\x85\x90", 7), ""},
      {"stray C2 before printable text stays",
       "\xC2"
       "A\xC2",
       "\xC2"
       "A\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encoder().Text(c.in).Encode(), c.out) << c.name;
    EXPECT_EQ(cleanText(c.in), c.out) << c.name;
  }
}

// The join between two calls counts as well: a trailing C2 and a leading 85 would together be the
// control U+0085, so both go. Before an accented letter the C2 stays, because the letter is
// reduced to a plain "e", which cannot continue it.
TEST(EncoderText, NoC1ControlFormsAcrossTwoTexts) {
  EXPECT_EQ(Encoder().Text("a\xC2").Text("\x85z").Encode(), "az");
  EXPECT_EQ(Encoder().Text("a\xC2").Text("\u00e9").Encode(),
            "a\xC2"
            "e");
}

// 8000 bytes in and 4000 out, enough to expose text that is cut off or left accented part of the
// way through.
TEST(EncoderText, LongAccentedTextIsStrippedWhole) {
  std::string in, out;
  for (int i = 0; i < 2000; ++i) {
    in += "\u00e9\u00f1";
    out += "en";
  }
  EXPECT_EQ(Encoder().Text(in).Encode(), out);
}

}  // namespace
}  // namespace brivex::escpos
