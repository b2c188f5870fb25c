/*
 * These tests render print elements to printer bytes with FromDataArray and compare them with
 * written-out commands, mostly after body() has checked and removed the reset at the start and the
 * feed and cut at the end. Text elements show how style values become commands, and rows show how
 * two columns share a line of fixed width. The remaining tests cover the inputs to that path:
 * reading the font size, converting elements to and from JSON, and turning paper width into
 * columns. Rendering is called without settings, so letters that survive accent removal stay
 * UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "support/hex_bytes.hpp"

namespace brivex::escpos {
namespace {

const std::string kReset = "\x1B@";
const std::string kFeedAndCut = "\n\n\n\n\n\x1DV\x00";  // NOLINT

using test::hex;

// The bytes a document's elements produce, without the reset before and the cut after.
std::string body(const std::vector<PrintData>& doc) {
  std::string bytes = FromDataArray(doc);
  // The zero byte is appended separately because the literal stops before it: seven characters
  // plus one make the eight bytes compared below.
  const std::string cut = std::string("\n\n\n\n\n\x1DV", 7) + '\0';
  EXPECT_EQ(bytes.substr(0, 2), kReset);
  EXPECT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(bytes.size() - 8), cut);
  // Ten is the two-byte reset plus the eight bytes of feed and cut, so an empty document leaves an
  // empty body.
  return bytes.substr(2, bytes.size() - 10);
}

PrintData text(std::string value, StyleMap style = {}) {
  PrintData d;
  d.Type = "text";
  d.Value = std::move(value);
  d.Style = std::move(style);
  return d;
}

PrintData row(std::string left, std::int64_t width, std::string right, bool bold = false) {
  PrintData d;
  d.Type = "row";
  // The width belongs to the left column, which is the one that decides the line. The right column
  // keeps 0, and `bold` affects the left one only.
  d.Columns = {{std::move(left), width, "", bold}, {std::move(right), 0, "right", false}};
  return d;
}

// What one "text" element without style adds after its text.
const std::string kTextReset = hex("1D 42 00 0A 1D 21 00 1B 45 00 1B 61 00");

// Runs first in this file, so the threads also race for the one-time set-up of the
// accent tables.
TEST(DocumentConcurrency, SeveralTasksRenderAtOnce) {
  std::vector<PrintData> doc = {text("Cr\u00e8me Br\u00fbl\u00e9e", {{"fontSize", "24px"}}),
                                row("2x Jalape\u00f1o \u0395\u03bb\u03ac", 58, "9.00 EUR", true)};
  // The vector gets its full size before any thread starts, so it never reallocates and the
  // references held by the threads stay valid. Each thread writes to its own slot, and the slots
  // are read only after all have been joined.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&doc, &result] {
      for (int i = 0; i < 200; ++i) result = FromDataArray(doc);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) {
    EXPECT_EQ(result, results[0]);
    // Equal results alone could all be wrong in the same way, so the text itself is checked too,
    // with its accents removed.
    EXPECT_NE(result.find("Creme Brulee"), std::string::npos);
  }
}

TEST(Document, EmptyDocumentIsResetFeedAndCut) { EXPECT_EQ(FromDataArray({}), hex("1B 40 0A 0A 0A 0A 0A 1D 56 00")); }

TEST(Document, StyledTextElementBytes) {
  StyleMap style{{"textAlign", "center"}, {"fontSize", "24px"}, {"fontWeight", "bold"}, {"invert", true}};
  // The commands come in a fixed order whatever the map holds: alignment, size, bold, invert. The
  // size is sent even for an unstyled text, as the next check shows.
  EXPECT_EQ(body({text("1042", style)}), hex("1B 61 01 1D 21 11 1B 45 01 1D 42 01") + "1042" + kTextReset);
  EXPECT_EQ(body({text("plain")}), hex("1D 21 00") + "plain" + kTextReset);
}

TEST(Document, StyleKeysAndTheirTypes) {
  // Sizes from 16 to 19 double the width, 20 to 23 the height, and 24 or more both; the rest print
  // normally. A value of the wrong kind is ignored, but an alignment that is a string and not
  // recognised still sends "left". Colours and "bold" must match exactly.
  struct Case {
    const char* name;
    StyleMap style;
    const char* before;  // bytes between the element's start and its text
  } cases[] = {
      {"tall", {{"fontSize", "20px"}}, "1D 21 01"},
      {"tall upper bound", {{"fontSize", "23"}}, "1D 21 01"},
      {"wide", {{"fontSize", "16px"}}, "1D 21 10"},
      {"wide upper bound", {{"fontSize", "19px"}}, "1D 21 10"},
      {"normal", {{"fontSize", "15px"}}, "1D 21 00"},
      {"huge", {{"fontSize", "400px"}}, "1D 21 11"},
      {"size as a number", {{"fontSize", 24}}, "1D 21 00"},
      {"size without digits", {{"fontSize", "large"}}, "1D 21 00"},
      {"align right", {{"textAlign", "right"}}, "1B 61 02 1D 21 00"},
      {"align left text", {{"textAlign", "left"}}, "1B 61 00 1D 21 00"},
      {"align case differs", {{"textAlign", "Center"}}, "1B 61 00 1D 21 00"},
      {"align as a number", {{"textAlign", 1}}, "1D 21 00"},
      {"bold", {{"fontWeight", "bold"}}, "1D 21 00 1B 45 01"},
      {"weight 700", {{"fontWeight", "700"}}, "1D 21 00"},
      {"invert", {{"invert", true}}, "1D 21 00 1D 42 01"},
      {"invert false", {{"invert", false}}, "1D 21 00"},
      {"invert as text", {{"invert", "true"}}, "1D 21 00"},
      {"black background", {{"backgroundColor", "#000000"}}, "1D 21 00 1D 42 01"},
      {"white text", {{"color", "#FFFFFF"}}, "1D 21 00 1D 42 01"},
      {"white text lower case", {{"color", "#ffffff"}}, "1D 21 00"},
      {"unknown key", {{"underline", true}}, "1D 21 00"},
      {"all at once",
       {{"color", "#FFFFFF"}, {"fontWeight", "bold"}, {"fontSize", "16px"}, {"textAlign", "center"}},
       "1B 61 01 1D 21 10 1B 45 01 1D 42 01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body({text("X", c.style)}), hex(c.before) + "X" + kTextReset) << c.name;
  }
}

TEST(Document, ElementTypes) {
  PrintData oneColumn;
  oneColumn.Type = "row";
  oneColumn.Columns = {{"alone", 80, "", true}};
  // Each of these documents must add no bytes at all: a row with a single column, two types that
  // aren't printed, a type that differs only in case, and an empty type.
  std::vector<PrintData> nothing[] = {{oneColumn}, {text("x")}, {text("x")}, {text("x")}, {text("x")}};
  nothing[1][0].Type = "qr";
  nothing[2][0].Type = "image";
  nothing[3][0].Type = "Text";
  nothing[4][0].Type = "";
  for (const auto& doc : nothing) EXPECT_EQ(body(doc), "") << doc[0].Type;

  // A line feed inside a value prints more lines in the same style; the reset follows the last.
  EXPECT_EQ(body({text("a\nb", {{"fontWeight", "bold"}})}), hex("1D 21 00 1B 45 01") + "a\nb" + kTextReset);
}

TEST(DocumentRow, LineWidthCutAndPadding) {
  const std::string left13 = "1x Cheeseburg";  // 13
  const std::string left50(50, 'L');
  // Columns add up to the line: on 58 paper, 13 + 14 + 5 = 32. When the left text is too long it
  // gives way to ".." and one space, so 24 letters beside an eight-column price become 21 + 2 + 1
  // + 8 = 32. With a right text of 25, the left part still gets ten columns and the line grows to
  // 36.
  struct Case {
    const char* name;
    std::int64_t width;
    std::string left, right, line;
  } cases[] = {
      {"80", 80, left13, "5 EUR", left13 + std::string(30, ' ') + "5 EUR"},
      {"0", 0, left13, "5 EUR", left13 + std::string(30, ' ') + "5 EUR"},
      {"negative", -5, left13, "5 EUR", left13 + std::string(30, ' ') + "5 EUR"},
      {"58", 58, left13, "5 EUR", left13 + std::string(14, ' ') + "5 EUR"},
      {"40", 40, left13, "5 EUR", left13 + std::string(22, ' ') + "5 EUR"},
      {"100", 100, left13, "5 EUR", left13 + std::string(30, ' ') + "5 EUR"},
      {"long left", 80, left50, "6 EURO", std::string(39, 'L') + ".. 6 EURO"},
      {"long right", 58, "123456789012", std::string(25, 'R'), "12345678.. " + std::string(25, 'R')},
      {"left fills the line", 58, std::string(23, 'L'), "1.00 EUR", std::string(23, 'L') + " 1.00 EUR"},
      {"left one too long", 58, std::string(24, 'L'), "1.00 EUR", std::string(21, 'L') + ".. 1.00 EUR"},
      // Accents are removed before measuring, so the price still ends at the edge.
      {"accented", 80, "2x Cr\u00e8me Br\u00fbl\u00e9e", "12.50 EUR",
       "2x Creme Brulee" + std::string(24, ' ') + "12.50 EUR"},
      {"accented 58", 58, "1x P\u00e2t\u00e9", "3.00 EUR", "1x Pate" + std::string(17, ' ') + "3.00 EUR"},
      // A two-byte letter that survives is two columns; the cut backs up to its start.
      {"cut before a two-byte letter", 58, std::string(20, 'x') + "\u00f8\u00f8\u00f8", "1.00 EUR",
       std::string(20, 'x') + "..  1.00 EUR"},
      {"control bytes never count", 58, "1x Ice\x1Bp", "1.00 EUR", "1x Icep" + std::string(17, ' ') + "1.00 EUR"},
  };
  for (const auto& c : cases) {
    // The row ends by switching bold off and feeding the line even if bold was never switched on.
    EXPECT_EQ(body({row(c.left, c.width, c.right)}), c.line + hex("1B 45 00 0A")) << c.name;
  }
}

TEST(DocumentRow, BoldFromEitherColumnAndExtraColumnsIgnored) {
  PrintData d = row("A", 58, "B", true);
  EXPECT_EQ(body({d}), hex("1B 45 01") + "A" + std::string(30, ' ') + "B" + hex("1B 45 00 0A"));
  // Bold now comes from the right column alone, and the expected bytes stay the same. The third
  // column must add neither text nor width.
  d.Columns[0].Bold = false;
  d.Columns[1].Bold = true;
  d.Columns.push_back({"third", 80, "center", true});
  d.Columns[1].Width = 80;  // only the first column's width counts
  EXPECT_EQ(body({d}), hex("1B 45 01") + "A" + std::string(30, ' ') + "B" + hex("1B 45 00 0A"));
}

TEST(DocumentRow, CutNeverSplitsACharacter) {
  // Every position of a surviving multi-byte letter around the cut gives valid UTF-8.
  for (int shift = 0; shift < 8; ++shift) {
    // The repeated letters take 30 bytes, more than the 23 that the price leaves, so the left text
    // is cut for each shift. Their pattern repeats after five bytes, so eight shifts put the cut
    // at each place within it.
    std::string left = std::string(static_cast<std::size_t>(shift), 'a') +
                       "\u00f8\u20ac\u00f8\u20ac\u00f8\u20ac\u00f8\u20ac\u00f8\u20ac\u00f8\u20ac";
    std::string line = body({row(left, 58, "9.99 EUR")});
    std::size_t dots = line.find("..");
    ASSERT_NE(dots, std::string::npos) << shift;
    std::string kept = line.substr(0, dots);
    // No lead byte without all its continuation bytes before the "..".
    std::size_t i = 0;
    while (i < kept.size()) {
      auto c = static_cast<unsigned char>(kept[i]);
      // The lead byte tells how long the character is. The row isn't bold, so `kept` starts with
      // the text itself and not with a command.
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + len, kept.size()) << "shift " << shift;
      for (std::size_t k = 1; k < len; ++k) ASSERT_EQ(static_cast<unsigned char>(kept[i + k]) & 0xC0, 0x80);
      i += len;
    }
    // The cut aims at 21 bytes and the longest letter here has three, so backing up to its start
    // loses two at most.
    EXPECT_GE(kept.size(), 19u) << shift;
  }
}

TEST(ParseFontSize, LeadingDigitsOnly) {
  // Reading stops at the first character that isn't a digit, so a sign or a space in front gives
  // 0. A number too large for the type is held at INT64_MAX instead of wrapping round, which keeps
  // huge sizes in the largest class.
  struct Case {
    const char* in;
    std::int64_t value;
  } cases[] = {
      {"24px", 24},
      {"14px", 14},
      {"20", 20},
      {"", 0},
      {"px", 0},
      {"-5px", 0},
      {"+5px", 0},
      {" 24", 0},
      {"007em", 7},
      {"1.5em", 1},
      {"99999999999999999999999px", INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFontSize(c.in), c.value) << c.in;
}

TEST(DocumentJson, WriteOmitsEmptyFieldsAndSortsStyleKeys) {
  PrintData styled = text("Hi", {{"textAlign", "center"}, {"fontSize", "24px"}, {"invert", true}});
  EXPECT_EQ(json::marshal(styled),
            R"({"type":"text","value":"Hi","style":{"fontSize":"24px","invert":true,"textAlign":"center"}})");
  // Value and style are left out when empty. Columns follow another rule: the row below writes
  // width 0 and an empty align, and leaves out only a bold that is false.
  EXPECT_EQ(json::marshal(text("")), R"({"type":"text"})");
  EXPECT_EQ(
      json::marshal(row("1x A", 58, "1.00 EUR", true)),
      R"({"type":"row","columns":[{"text":"1x A","width":58,"align":"","bold":true},{"text":"1.00 EUR","width":0,"align":"right"}]})");
}

TEST(DocumentJson, ReadKeepsStyleValuesOfAnyKind) {
  auto doc = json::unmarshal<std::vector<PrintData>>(
      R"([{"TYPE":"text","value":"A","style":{"fontSize":24,"invert":"yes","textAlign":"center"}},
          {"type":"row","columns":[{"text":"L","width":58,"align":"left","bold":true},{"text":"R"}]},
          {"type":"text","style":null}])");
  // The first element's key is "TYPE", so field names are matched without regard to case. Style
  // values keep the kind they had in the JSON, and a null style reads as an empty one.
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ((*doc)[0].Type, "text");
  EXPECT_TRUE((*doc)[0].Style.at("fontSize").is_int64());
  EXPECT_TRUE((*doc)[0].Style.at("invert").is_string());
  EXPECT_EQ((*doc)[1].Columns[0].Width, 58);
  EXPECT_TRUE((*doc)[1].Columns[0].Bold);
  EXPECT_TRUE((*doc)[2].Style.empty());
  // Wrong types are still type-checked by the document rules when rendered.
  EXPECT_EQ(body({(*doc)[0]}), hex("1B 61 01 1D 21 00") + "A" + kTextReset);

  // Unlike style values, the declared fields are strict: a width given as "58" or 58.5 is refused,
  // and one bad element makes the whole document fail.
  const char* bad[] = {
      R"([{"type":5}])",
      R"([{"type":"row","columns":{}}])",
      R"([{"type":"row","columns":[{"width":"58"}]}])",
      R"([{"type":"row","columns":[{"width":58.5}]}])",
      R"([{"type":"text","style":[]}])",
      R"({"type":"text"})",
  };
  for (const char* text : bad) EXPECT_FALSE(json::unmarshal<std::vector<PrintData>>(text)) << text;
}

TEST(LineWidthForPaper, KnownWidths) {
  // 58 is a special case with 32 columns. Otherwise a width from 1 to 48 is taken as a number of
  // columns, and zero, negative or larger values give 48, as 40 and 49 show.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{58, 32}, {80, 48}, {0, 48},  {-1, 48},
                                                         {40, 40}, {48, 48}, {49, 48}, {100, 48}};
  for (auto [paper, line] : cases) EXPECT_EQ(lineWidthForPaper(paper), line) << paper;
}

}  // namespace
}  // namespace brivex::escpos
