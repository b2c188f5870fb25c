// Character tables: which glyph each table holds, which ESC t number each family gives
// it, and the bytes the per-character chain sends in every mode.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "escpos/character_settings.hpp"
#include "escpos/code_pages.hpp"
#include "escpos/document.hpp"
#include "escpos/encoder.hpp"
#include "escpos/preview.hpp"
#include "escpos/printer_family.hpp"
#include "escpos/transliteration.hpp"
#include "support/hex_bytes.hpp"

namespace brivex::escpos {
namespace {

using test::hex;
using test::toHex;

// A refused pair fails the test here, but the function still returns default settings, so the
// caller goes on without reading an empty result and later checks may fail as a consequence.
CharacterSettings settings(std::string_view characters, std::string_view family = "") {
  auto parsed = characterSettingsFrom(characters, family);
  EXPECT_TRUE(parsed) << characters << " " << family;
  return parsed ? *parsed : CharacterSettings{};
}

// The system's iconv name of each table, to check the tables against a second source.
const char* iconvName(CodePage page) {
  // The switch has no default branch, and the empty name after it covers a value outside the
  // enumeration. A table added to CodePage needs its name here before the glyph comparison can
  // check it.
  switch (page) {
    case CodePage::Cp437:
      return "CP437";
    case CodePage::Cp850:
      return "CP850";
    case CodePage::Cp852:
      return "CP852";
    case CodePage::Cp858:
      return "CP858";
    case CodePage::Cp865:
      return "CP865";
    case CodePage::Cp1252:
      return "CP1252";
    case CodePage::Iso8859_15:
      return "ISO-8859-15";
  }
  return "";
}

// `bytes` decoded from `page` to UTF-8 by the C library; "<invalid>" when it refuses.
std::string iconvDecode(CodePage page, std::string bytes) {
  iconv_t cd = iconv_open("UTF-8", iconvName(page));
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  // UTF-8 needs at most four bytes for one code point, and each of these tables spends one byte on
  // a glyph, so four bytes per input byte is room enough. One byte in gives a buffer of eight.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  // iconv advances both pointers and lowers both counters, and reports failure as the largest
  // size_t. The descriptor is closed before the result is looked at, so the failing path releases
  // it too.
  const bool ok = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return "<invalid>";
  // outLeft now holds the unused room, so this trims the buffer to what was written. For the euro
  // sign, 8 - 5 leaves its three bytes.
  out.resize(out.size() - outLeft);
  return out;
}

// The text bytes of a job, with ESC @, FS . and ESC t n taken out.
std::string textBytes(std::string_view job) {
  // Just these three commands are recognised; the bytes of size, bold or cut commands would stay
  // in the result. Use it on jobs made of a reset and plain text.
  std::string out;
  for (std::size_t i = 0; i < job.size(); ++i) {
    if (job[i] == 0x1B && i + 1 < job.size() && job[i + 1] == '@') {
      ++i;
    } else if (job[i] == 0x1C && i + 1 < job.size() && job[i + 1] == '.') {
      ++i;
    } else if (job[i] == 0x1B && i + 2 < job.size() && job[i + 1] == 't') {
      // ESC t n is three bytes long: two are skipped here and the loop's own step passes the
      // third. Skipping one fewer would leave the table number, such as 0x13, among the text.
      i += 2;
    } else {
      // A command cut off at the end of the job fails the length checks above, so its bytes are
      // copied as text instead of being read past the end.
      out += job[i];
    }
  }
  return out;
}

TEST(CodePages, EveryGlyphAgreesWithTheSystemsConversionTables) {
  for (CodePage page : allCodePages()) {
    // Only the upper half of each table is compared, since that is where the tables differ. The
    // loop variable is an int because an unsigned char could never exceed 0xFF and the loop would
    // not end.
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char32_t cp = decodeByte(page, static_cast<unsigned char>(b));
      const std::string theirs = iconvDecode(page, std::string(1, static_cast<char>(b)));
      if (cp == 0) {
        // Only unassigned bytes and ISO-8859-15's C1 controls print nothing.
        EXPECT_TRUE(theirs == "<invalid>" || (page == CodePage::Iso8859_15 && b < 0xA0))
            << codePageName(page) << " byte " << b;
        // Zero means the table has no glyph for the byte, so there is no UTF-8 form to compare and
        // nothing to encode back.
        continue;
      }
      std::string ours;
      // The expected UTF-8 is built by hand so that it doesn't depend on the encoder under test.
      // Two bytes reach up to U+07FF, and anything above takes three here, which holds for code
      // points up to U+FFFF.
      if (cp < 0x800) {
        ours = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      } else {
        // For U+20AC the three parts are 0x2, 0x02 and 0x2C, which give E2 82 AC.
        ours = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                static_cast<char>(0x80 | (cp & 0x3F))};
      }
      EXPECT_EQ(ours, theirs) << codePageName(page) << " byte " << b;
      // Encoding must undo decoding: in cp858, 0xD5 decodes to the euro sign, and that must encode
      // to 0xD5 again. A glyph held twice in the upper half of a table would fail for one of its
      // two bytes.
      EXPECT_EQ(encodeChar(page, cp), b) << codePageName(page) << " U+" << std::hex << static_cast<int>(cp);
    }
  }
}

TEST(CodePages, HoldTheLettersRestaurantsNeedWhereTheyShould) {
  // The cp850 and cp858 rows come in pairs because byte 0xD5 is the dotless i in the first and the
  // euro sign in the second. Mixing up the two tables would print one in place of the other.
  struct Case {
    CodePage page;
    char32_t cp;
    int byte;  // 0: the table lacks it
  } cases[] = {
      {CodePage::Cp858, U'€', 0xD5},      {CodePage::Cp850, U'€', 0},         {CodePage::Cp850, U'ı', 0xD5},
      {CodePage::Cp858, U'ı', 0},         {CodePage::Cp858, U'ß', 0xE1},      {CodePage::Cp858, U'ø', 0x9B},
      {CodePage::Cp858, U'æ', 0x91},      {CodePage::Cp858, U'å', 0x86},      {CodePage::Cp858, U'ü', 0x81},
      {CodePage::Cp858, U'é', 0x82},      {CodePage::Cp1252, U'€', 0x80},     {CodePage::Cp1252, U'ß', 0xDF},
      {CodePage::Cp1252, U'ø', 0xF8},     {CodePage::Cp1252, U'æ', 0xE6},     {CodePage::Cp1252, U'å', 0xE5},
      {CodePage::Cp1252, U'ü', 0xFC},     {CodePage::Cp1252, U'é', 0xE9},     {CodePage::Cp437, U'€', 0},
      {CodePage::Cp437, U'ø', 0},         {CodePage::Cp437, U'Æ', 0x92},      {CodePage::Cp865, U'€', 0},
      {CodePage::Cp865, U'ø', 0x9B},      {CodePage::Cp852, U'ł', 0x88},      {CodePage::Cp852, U'ø', 0},
      {CodePage::Iso8859_15, U'€', 0xA4}, {CodePage::Iso8859_15, U'œ', 0xBD},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encodeChar(c.page, c.cp), c.byte) << codePageName(c.page) << " U+" << std::hex << int(c.cp);
}

TEST(PrinterFamilies, NumberTheirTablesAsTheirCommandSetsDo) {
  struct Case {
    PrinterFamily family;
    CodePage page;
    int number;  // -1: not offered
  } cases[] = {
      {PrinterFamily::Epson, CodePage::Cp437, 0},       {PrinterFamily::Epson, CodePage::Cp850, 2},
      {PrinterFamily::Epson, CodePage::Cp865, 5},       {PrinterFamily::Epson, CodePage::Cp1252, 16},
      {PrinterFamily::Epson, CodePage::Cp852, 18},      {PrinterFamily::Epson, CodePage::Cp858, 19},
      {PrinterFamily::Epson, CodePage::Iso8859_15, 40}, {PrinterFamily::Star, CodePage::Cp858, 19},
      {PrinterFamily::Star, CodePage::Cp1252, 16},      {PrinterFamily::Star, CodePage::Iso8859_15, -1},
      {PrinterFamily::Clone, CodePage::Cp858, 19},      {PrinterFamily::Clone, CodePage::Cp437, 0},
      {PrinterFamily::Clone, CodePage::Iso8859_15, -1},
  };
  for (const auto& c : cases) {
    // The number is optional because a family may lack a table; the check below turns that into
    // -1, which can't collide with table 0, a real number for cp437.
    auto n = tableNumber(c.family, c.page);
    EXPECT_EQ(n ? int(*n) : -1, c.number) << familyTraits(c.family).name << " " << codePageName(c.page);
    if (n) {
      // The preview has to get from a number in the job back to a table, so the lookup must also
      // work in reverse: 40 in the Epson family leads back to iso8859-15.
      EXPECT_EQ(tableForNumber(c.family, *n), c.page);
    }
  }
}

TEST(CharacterSettings, ReadTheConfiguredNamesAndRefuseOthers) {
  // Names are matched with their case, so "CP858" is refused while "cp858" is accepted. A table
  // name can be valid and still be refused because the chosen family doesn't offer it.
  struct Case {
    const char* characters;
    const char* family;
    const char* error;  // null: accepted
  } cases[] = {
      {"", "", nullptr},
      {"utf8", "clone", nullptr},
      {"ascii", "star", nullptr},
      {"auto", "", nullptr},
      {"cp858", "epson", nullptr},
      {"iso8859-15", "epson", nullptr},
      {"iso8859-15", "star", "character table iso8859-15 is not available on star printers"},
      {"iso8859-15", "clone", "character table iso8859-15 is not available on clone printers"},
      {"CP858", "", "unknown characters \"CP858\""},
      {"latin1", "", "unknown characters \"latin1\""},
      {"cp858", "bixolon", "unknown printerFamily \"bixolon\""},
  };
  for (const auto& c : cases) {
    auto parsed = characterSettingsFrom(c.characters, c.family);
    if (!c.error) {
      ASSERT_TRUE(parsed) << c.characters << " " << c.family << ": " << parsed.error().message();
      // An empty name reads back as "utf8", so leaving the setting out and naming the default give
      // the same mode.
      EXPECT_EQ(charactersName(*parsed), std::string_view(*c.characters ? c.characters : "utf8"));
    } else {
      ASSERT_FALSE(parsed) << c.characters;
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

// Known answers: the whole job of one text, per mode and family.
TEST(CharacterChain, SendsKnownBytesPerModeAndFamily) {
  // Each job starts with ESC @, and a mode with tables selects its first one straight away, even
  // if the text needs another. In the "auto" row with four Polish letters, table 0x12 is selected
  // for them, the space is sent without a switch, and the euro sign forces a return to 0x13.
  struct Case {
    const char* characters;
    const char* family;
    const char* text;
    const char* bytes;
  } cases[] = {
      // cp858 holds every letter of the five test strings.
      {"cp858", "", "5,00 \u20ac", "1B 40 1B 74 13 35 2C 30 30 20 D5"},
      {"cp858", "", "Hauptstra\u00dfe 7", "1B 40 1B 74 13 48 61 75 70 74 73 74 72 61 E1 65 20 37"},
      {"cp858", "", "S\u00f8ren", "1B 40 1B 74 13 53 9B 72 65 6E"},
      {"cp858", "", "Cr\u00e8me br\u00fbl\u00e9e", "1B 40 1B 74 13 43 72 8A 6D 65 20 62 72 96 6C 82 65"},
      {"cp858", "", "\u00c6r\u00f8sk\u00f8bing", "1B 40 1B 74 13 92 72 9B 73 6B 9B 62 69 6E 67"},
      {"cp858", "", "\u6771\u4eac", "1B 40 1B 74 13 3F 3F"},
      // Combining marks are composed first; a mark on a letter no table has is dropped.
      {"cp858", "", "Cre\u0300me", "1B 40 1B 74 13 43 72 8A 6D 65"},
      {"cp858", "", "q\u0301", "1B 40 1B 74 13 71"},
      // Outside the table: transliterated, else without diacritics, else "?".
      {"cp437", "", "5,00 \u20ac", "1B 40 1B 74 00 35 2C 30 30 20 45 55 52"},
      {"cp437", "", "\u00c6r\u00f8", "1B 40 1B 74 00 92 72 6F"},
      {"cp865", "", "S\u00f8ren 5\u20ac", "1B 40 1B 74 05 53 9B 72 65 6E 20 35 45 55 52"},
      {"cp852", "", "Cr\u00e8me br\u00fbl\u00e9e", "1B 40 1B 74 12 43 72 65 6D 65 20 62 72 75 6C 82 65"},
      {"cp1252", "", "5,00 \u20ac \u00df", "1B 40 1B 74 10 35 2C 30 30 20 80 20 DF"},
      {"iso8859-15", "", "\u20ac \u0153", "1B 40 1B 74 28 A4 20 BD"},
      {"cp850", "", "5 \u20ac \u0131", "1B 40 1B 74 02 35 20 45 55 52 20 D5"},
      // ASCII only: never a table, never a byte from 0x80 on.
      {"ascii", "", "5,00 \u20ac", "1B 40 35 2C 30 30 20 45 55 52"},
      {"ascii", "", "Hauptstra\u00dfe", "1B 40 48 61 75 70 74 73 74 72 61 73 73 65"},
      {"ascii", "", "\u00c6r\u00f8sk\u00f8bing \u00e5", "1B 40 41 45 72 6F 73 6B 6F 62 69 6E 67 20 61 61"},
      {"ascii", "", "Cr\u00e8me \u201cbr\u00fbl\u00e9e\u201d \u2013 \u2026",
       "1B 40 43 72 65 6D 65 20 22 62 72 75 6C 65 65 22 20 2D 20 2E 2E 2E"},
      {"ascii", "", "\u6771\u4eac", "1B 40 3F 3F"},
      // Automatic: the first candidate (cp858) first, another table only where needed.
      {"auto", "", "S\u00f8ren 5\u20ac", "1B 40 1B 74 13 53 9B 72 65 6E 20 35 D5"},
      {"auto", "", "\u0141\u00f3d\u017a \u20ac", "1B 40 1B 74 13 1B 74 12 9D A2 64 AB 20 1B 74 13 D5"},
      {"auto", "", "\u0153", "1B 40 1B 74 13 1B 74 10 9C"},
      // Families: Star shares the numbers; clones leave their double-byte mode first.
      {"cp858", "star", "\u20ac", "1B 40 1B 74 13 D5"},
      {"cp858", "clone", "\u20ac", "1B 40 1C 2E 1B 74 13 D5"},
      {"ascii", "clone", "\u20ac", "1B 40 1C 2E 45 55 52"},
      // "utf8" (or nothing) prints as a printer configured without characters.
      {"utf8", "clone", "S\u00f8ren Cr\u00e8me", "1B 40 53 C3 B8 72 65 6E 20 43 72 65 6D 65"},
      {"", "", "5 \u20ac", "1B 40 35 20 E2 82 AC"},
      // Controls are never sent; invalid UTF-8 prints "?".
      {"cp858", "",
       "a\x1B\x40"
       "b\xC2\x85\xFF",
       "1B 40 1B 74 13 61 40 62 3F"},
  };
  for (const auto& c : cases) {
    const std::string job = NewEncoder(settings(c.characters, c.family)).Text(c.text).Encode();
    // Both sides pass through toHex, so the spacing of the expected string doesn't matter and a
    // failure shows readable bytes instead of control characters.
    EXPECT_EQ(toHex(job), toHex(hex(c.bytes))) << c.characters << "/" << c.family << ": " << c.text;
  }
}

TEST(CharacterChain, Cp858JobsDecodeBackToTheTextsOnPaper) {
  const char* texts[] = {"5,00 \u20ac", "Hauptstra\u00dfe 7", "S\u00f8ren", "Cr\u00e8me br\u00fbl\u00e9e",
                         "\u00c6r\u00f8sk\u00f8bing"};
  for (const char* text : texts) {
    const std::string job = NewEncoder(settings("cp858")).Text(text).Encode();
    // The known answers above fix the bytes; this reads them through the C library's cp858 instead
    // of the project's own table, so an error shared by encoder and preview would still show.
    EXPECT_EQ(iconvDecode(CodePage::Cp858, textBytes(job)), text);
  }
}

TEST(CharacterChain, SelectsTheTableAgainAfterEveryResetAndFontChange) {
  // After a size change the table is selected lazily: "a" goes out without it, and the next byte
  // from 0x80 on brings 1B 74 13 first. The letters after that, and the one after the bold
  // command, need no new selection. Initialize instead sends the selection at once, together with
  // the reset and, for clones, FS . between them.
  const std::string job = NewEncoder(settings("cp858", "clone"))
                              .Text("\u00f8")
                              .Size(2, 2)
                              .Text("a")       // ASCII needs no table
                              .Text("\u00f8")  // the first byte from 0x80 on does
                              .Text("\u00e6")
                              .Bold(true)  // not a font change
                              .Text("\u00e5")
                              .Initialize()
                              .Text("\u00f8")
                              .Encode();
  EXPECT_EQ(toHex(job), toHex(hex("1B 40 1C 2E 1B 74 13 9B 1D 21 11 61 1B 74 13 9B 91 1B 45 01 86 "
                                  "1B 40 1C 2E 1B 74 13 9B")));

  // "auto" selects the table it is in at the time, not the first candidate.
  const std::string autoJob =
      NewEncoder(settings("auto")).Text("\u0142").Size(1, 1).Text("\u0142").Initialize().Encode();
  // The last four bytes of table selection and reset carry no text after them, which shows that
  // Initialize doesn't wait for a letter. The number is 0x12, the table that the letter before it
  // needed, and not 0x13.
  EXPECT_EQ(toHex(autoJob), toHex(hex("1B 40 1B 74 13 1B 74 12 88 1D 21 00 1B 74 12 88 1B 40 1B 74 12")));
}

TEST(Transliteration, CoversTheLettersNoTableHas) {
  struct Case {
    char32_t cp;
    const char* ascii;
  } cases[] = {
      {U'€', "EUR"}, {U'ß', "ss"}, {U'æ', "ae"}, {U'Æ', "AE"}, {U'ø', "o"},  {U'Ø', "O"},  {U'å', "aa"},
      {U'Å', "AA"},  {U'œ', "oe"}, {U'ł', "l"},  {U'Ł', "L"},  {U'đ', "d"},  {U'þ', "th"}, {U'‘', "'"},
      {U'’', "'"},   {U'“', "\""}, {U'”', "\""}, {U'„', "\""}, {U'–', "-"},  {U'—', "-"},  {U'…', "..."},
      {U'ẞ', "SS"},  {U'ı', "i"},  {U'ŋ', "ng"}, {U'ð', "d"},  {0x00AD, ""},
  };
  for (const auto& c : cases) {
    auto ascii = transliterate(c.cp);
    // An empty string and no result are different answers. The soft hyphen maps to an empty
    // string, so it must pass here and print nothing, while a letter without an entry gives no
    // result.
    ASSERT_TRUE(ascii) << "U+" << std::hex << int(c.cp);
    EXPECT_EQ(*ascii, c.ascii);
  }
  // Letters whose marks come off are left to that step.
  EXPECT_FALSE(transliterate(U'é'));
  EXPECT_FALSE(transliterate(U'ñ'));
}

TEST(CharacterChain, EveryLatinLetterPrintsAsSomethingOtherThanAQuestionMarkInAscii) {
  // U+00C0..U+024F are letters (and × ÷); each must reach ASCII through the chain.
  for (char32_t cp = 0xC0; cp <= 0x24F; ++cp) {
    std::string text;
    // The range ends at U+024F, so two bytes are enough for each letter; U+00C0 becomes C3 80.
    if (cp < 0x800) text = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    const std::string job = NewEncoder(settings("ascii")).Text(text).Encode();
    EXPECT_NE(job, hex("1B 40 3F")) << "U+" << std::hex << int(cp);
    // The loop reads bytes as unsigned char. With a signed char, a byte such as 0xC3 would be
    // negative, would count as less than 0x80, and the check would pass.
    for (unsigned char b : job) EXPECT_LT(b, 0x80) << "U+" << std::hex << int(cp);
  }
}

TEST(CharacterPreview, DecodesTheBytesThroughTheSelectedTable) {
  // This text needs two tables: the first ø is sent in cp858, Ł in cp852, and the euro sign in
  // cp858 again. The preview must follow each switch to show all three.
  const std::string job = NewEncoder(settings("auto")).Text("S\u00f8ren \u0141 5\u20ac").Newline(1).Encode();
  // The text fills ten columns, counting characters and not UTF-8 bytes, so two spaces pad it to
  // twelve.
  EXPECT_EQ(Preview(job, 12, PrinterFamily::Epson), "    |S\u00f8ren \u0141 5\u20ac  |\n");
  // Without a family the printer's own table decides: one "?" per byte.
  EXPECT_EQ(Preview(job, 12), "    |S?ren ? 5?  |\n");
  // A byte a table leaves empty, or one before any ESC t, shows as "?".
  EXPECT_EQ(Preview(hex("1B 74 10 81 0A"), 3, PrinterFamily::Epson), "    |?  |\n");
  // 0x9B is ø in cp858 and cp865, but no table has been selected, so the preview must not assume
  // one.
  EXPECT_EQ(Preview(hex("1B 40 9B 0A"), 3, PrinterFamily::Epson), "    |?  |\n");
  // FS . and the buzzer commands print nothing.
  EXPECT_EQ(Preview(hex("1C 2E 1B 42 03 03 1B 28 41 04 00 30 31 03 0A 61 0A"), 3, PrinterFamily::Clone), "    |a  |\n");
}

TEST(CharacterRows, PricesWithEuroStayFlushRightInEveryTableMode) {
  PrintData row;
  row.Type = "row";
  row.Columns = {{"2x Sm\u00f8rrebr\u00f8d med r\u00f8dbeder og l\u00f8g", 58, "", true},
                 {"25,00 \u20ac", 0, "", false}};
  for (const char* mode : {"cp858", "cp1252", "cp437", "auto", "ascii"}) {
    for (std::int64_t width : {58, 80}) {
      // The same row is reused with a new paper width on each pass. The left text has 33
      // characters, so it must be cut on the 32-column line and fits on the 48-column one.
      row.Columns[0].Width = width;
      // The preview is 48 columns wide for both papers, so the used width checked below is 32 or
      // 48 because of the row itself and not because of the preview.
      const auto lines = PreviewLines(FromDataArray({row}, {settings(mode), false}), 48, PrinterFamily::Epson);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].used, static_cast<std::size_t>(lineWidthForPaper(width))) << mode << " " << width;
      const std::string& printed = lines[0].glyphs;
      // cp437 and ASCII lack the euro sign, so the price grows from seven columns to nine. The
      // padding must be worked out after that replacement, or the line would be two columns too
      // long.
      const std::string euro = std::string(mode) == "cp437" || std::string(mode) == "ascii" ? "EUR" : "\u20ac";
      EXPECT_EQ(printed.substr(printed.size() - euro.size()), euro) << mode;
    }
  }
}

TEST(CharacterRows, KitchenTicketsBeepAfterTheCutWithTheFamilysCommand) {
  PrintData line;
  line.Type = "text";
  line.Value = "1x Soup";
  auto ending = [&](const char* family) {
    const std::string job = FromDataArray({line}, {settings("", family), true});
    // The length 3 is needed because the cut command ends in a zero byte, at which a plain C
    // string would stop. The result runs from the cut to the end of the job, so a beep sent before
    // the cut would be missed and the comparison would fail.
    return toHex(job.substr(job.find(std::string("\x1DV\x00", 3))));
  };
  // The bytes 04 00 give the number of parameter bytes that follow, so the final 0A is the fourth
  // parameter and not a line feed.
  EXPECT_EQ(ending("epson"), "1D 56 00 1B 28 41 04 00 30 31 03 0A");
  EXPECT_EQ(ending("clone"), "1D 56 00 1B 42 03 03");
  EXPECT_EQ(ending("star"), "1D 56 00");
  // Without the beep the job ends with the cut.
  const std::string quiet = FromDataArray({line}, {settings("", "epson"), false});
  EXPECT_EQ(toHex(quiet.substr(quiet.size() - 3)), "1D 56 00");
}

}  // namespace
}  // namespace brivex::escpos
