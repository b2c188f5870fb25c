// POST /api/printer/preview over real HTTP: the sample receipt and staff ticket as the
// printer would print them, and clear refusals of bad requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "support/api_test_helpers.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;

// Requests previews of a sample job and checks the page as JSON: its width in columns, its wrapped
// lines and their styles. The first test goes through this helper, which insists on a 200 and
// returns the parsed page, and measures lines with the column helper after it. The second test
// posts directly, because it needs the status and exact body of refusals. Each test has its own
// server, and no printer is set up.
boost::json::object previewOf(std::uint16_t port, const std::string& body) {
  auto r = httpDo(port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  return boost::json::parse(r.body).as_object();
}

// A double-width character fills two columns, so 20 such characters count as 40 and would not fit
// a 32-column page.
std::size_t columnsTaken(const boost::json::object& line) {
  const auto text = line.at("text").as_string();
  return text.size() * (line.at("doubleWidth").as_bool() ? 2 : 1);
}

TEST(PreviewEndpoint, ShowsTheSampleJobAtThePaperWidth) {
  ServerHarness h;
  // Columns do not grow in step with the paper: 80 mm and 120 mm both give 48, while 58 mm gives
  // 32.
  struct Case {
    int paperWidth;
    const char* purpose;
    std::int64_t columns;
  } cases[] = {{80, "receipt", 48}, {58, "receipt", 32}, {80, "staff", 48}, {58, "staff", 32}, {120, "receipt", 48}};
  // Keyed by width and purpose, such as "80receipt", so that pages from different rounds of the
  // loop can be compared after it.
  std::map<std::string, std::vector<std::string>> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.paperWidth) + " mm " + c.purpose);
    auto page =
        previewOf(h.port, "{\"paperWidth\":" + std::to_string(c.paperWidth) + ",\"purpose\":\"" + c.purpose + "\"}");
    EXPECT_EQ(page.at("width").as_int64(), c.columns);
    EXPECT_TRUE(page.at("cut").as_bool());
    const auto& lines = page.at("lines").as_array();
    ASSERT_GT(lines.size(), 5u);
    // Gathered over the whole page, since a single line need not be an item, bold and centred at
    // once.
    bool item = false, bold = false, centred = false;
    std::vector<std::string>& seen = texts[std::to_string(c.paperWidth) + c.purpose];
    for (const auto& value : lines) {
      const auto& line = value.as_object();
      const std::string text(line.at("text").as_string());
      seen.push_back(text);
      // What the printer would wrap must already be wrapped here.
      EXPECT_LE(columnsTaken(line), static_cast<std::size_t>(c.columns)) << text;
      EXPECT_THAT(std::string(line.at("align").as_string()), ::testing::AnyOf("left", "center", "right"));
      item = item || text.find("Classic Burger") != std::string::npos;
      bold = bold || line.at("bold").as_bool();
      centred = centred || line.at("align").as_string() == "center";
    }
    EXPECT_TRUE(item) << "the sample order's items are printed";
    EXPECT_TRUE(bold);
    // Centring is demanded of the receipt alone; a staff ticket may have it or not.
    if (std::string(c.purpose) == "receipt") {
      EXPECT_TRUE(centred);
    }
  }
  // The receipt's rows follow the paper; a narrower paper changes what is printed.
  EXPECT_NE(texts["80receipt"], texts["58receipt"]);
}

// Separates bodies that cannot be decoded, including a width given as text, from those that decode
// but hold a bad value. A missing field gets the same message as an unacceptable one, and 121 lies
// one past the upper limit, which the test above shows to be accepted.
TEST(PreviewEndpoint, RefusesWhatItCannotRender) {
  ServerHarness h;
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"", "Invalid request body"},
      {"{\"paperWidth\":", "Invalid request body"},
      {"{\"paperWidth\":\"80\",\"purpose\":\"receipt\"}", "Invalid request body"},
      {"{\"paperWidth\":30,\"purpose\":\"receipt\"}", "paperWidth must be between 40 and 120"},
      {"{\"paperWidth\":121,\"purpose\":\"staff\"}", "paperWidth must be between 40 and 120"},
      {"{\"purpose\":\"receipt\"}", "paperWidth must be between 40 and 120"},
      {"{\"paperWidth\":80,\"purpose\":\"kiosk\"}", "purpose must be \\\"receipt\\\" or \\\"staff\\\""},
      {"{\"paperWidth\":80}", "purpose must be \\\"receipt\\\" or \\\"staff\\\""},
  };
  for (const auto& c : cases) {
    auto r = httpDo(h.port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    // The reply is compared as raw JSON text, so the quotes within the purpose message keep their
    // backslashes in the table, and the closing newline counts.
    EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.error + "\"}\n") << c.body;
  }
  // Keys match without regard to letter case, like every other request body.
  auto r = httpDo(h.port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}},
                  R"({"PAPERWIDTH":58,"Purpose":"staff"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("\"width\":32"));
  EXPECT_EQ(httpDo(h.port, "GET", "/api/printer/preview").body, "{\"error\":\"Method not allowed\"}\n");
}

}  // namespace
}  // namespace brivex::test
