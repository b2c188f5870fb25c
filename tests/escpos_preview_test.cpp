#include <gtest/gtest.h>

#include <string>

#include "escpos/encoder.hpp"
#include "escpos/preview.hpp"

namespace brivex::escpos {
namespace {

TEST(Preview, ShowsLinesStylesAndCuts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t columns;
    std::string paper;
  } cases[] = {
      {"plain line", NewEncoder().Text("Hi").Newline(1).Encode(), 6, "    |Hi    |\n"},
      {"centre and right",
       NewEncoder().Align(AlignCenter).Text("ab").Newline(1).Align(AlignRight).Text("c").Newline(1).Encode(), 6,
       "    |  ab  |\n    |     c|\n"},
      {"double width takes two columns", NewEncoder().Size(2, 1).Text("12").Newline(1).Encode(), 6, " W  |1 2   |\n"},
      {"double height", NewEncoder().Size(1, 2).Text("12").Newline(1).Encode(), 6, "  H |12    |\n"},
      {"bold and inverted, styles off before the feed",
       NewEncoder()
           .Bold(true)
           .Invert(true)
           .Text("x")
           .Invert(false)
           .Bold(false)
           .Newline(1)
           .Text("y")
           .Newline(1)
           .Encode(),
       3, "B  I|x  |\n    |y  |\n"},
      {"long line wraps", NewEncoder().Text("abcdefgh").Newline(1).Encode(), 3, "    |abc|\n    |def|\n    |gh |\n"},
      {"wide characters wrap whole", NewEncoder().Size(2, 2).Text("abc").Newline(1).Encode(), 5,
       " WH |a b  |\n WH |c    |\n"},
      {"empty lines and cuts", NewEncoder().Newline(1).Cut(true).Encode(), 2,
       "    |  |\n    |  |\n    |  |\n    |  |\n    |  |\n    |  |\n~~~~ partial cut ~~~~\n"},
      {"reset clears the style", NewEncoder().Bold(true).Align(AlignRight).Initialize().Text("a").Newline(1).Encode(),
       3, "    |a  |\n"},
      {"each byte above 0x7F shows as one question mark", NewEncoder().Text("\xC3\xB8!").Newline(1).Encode(), 4,
       "    |?"
       "?! |\n"},
      {"stray command bytes stay visible", std::string("a\x1Bp\x00\x19", 5) + "\n", 16, "    |a\\x1Bp\\x00\\x19  |\n"},
      {"text without a final feed", "tail", 5, "    |tail |\n"},
      {"columns below one count as 48", "x\n", 0, "    |x" + std::string(47, ' ') + "|\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Preview(c.bytes, c.columns), c.paper) << c.name;
}

}  // namespace
}  // namespace brivex::escpos
