// Character settings over real HTTP: the preview in each mode, the character test page
// on a loopback printer, and refusals of values no printer understands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"
#include "support/printer_listener.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The trailing newline is part of the reply: tests compare whole bodies, so a body without it
// would not match.
const std::string kSuccess = "{\"success\":true}\n";

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives one per
// character. "Crème brûlée" is 15 bytes but counts as 12, and the three-byte euro sign counts as
// 1.
std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The part of the preview reply the tests look at: the paper's width in characters and the text of
// each line, in page order.
struct PreviewPage {
  std::int64_t width = 0;
  std::vector<std::string> texts;
};

// A status other than 200 is recorded as a failure and gives an empty page, so an error body is
// never read as a preview. The caller carries on, and its own line checks then fail as well.
PreviewPage preview(std::uint16_t port, const std::string& body) {
  auto r = httpDo(port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(r.status, 200) << body << ": " << r.body;
  PreviewPage page;
  if (r.status != 200) return page;
  const auto reply = boost::json::parse(r.body).as_object();
  page.width = reply.at("width").as_int64();
  for (const auto& line : reply.at("lines").as_array())
    page.texts.emplace_back(line.as_object().at("text").as_string());
  return page;
}

// Registers a loopback printer and stores its configuration with these settings.
void storePrinter(ServerHarness& h, const std::string& id, std::string characters, std::string family) {
  // Registration and stored settings are separate steps under the same id: this one makes the
  // printer known to the printer service, the save below gives it its characters and family.
  h.printers->InitFromConfig(id, "Kitchen");
  config::PrinterConfig c;
  c.PrinterID = id;
  c.PrintSettings.Characters = std::move(characters);
  c.PrintSettings.PrinterFamily = std::move(family);
  // A failed ASSERT leaves only this helper; the calling test still runs on.
  ASSERT_TRUE(h.store.service->SavePrinterConfig(c));
}

// Matches any part of a line, case included, so "Note:" does not find the staff ticket's "NOTE:".
bool hasLine(const PreviewPage& page, std::string_view part) {
  for (const auto& text : page.texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

// The sample order's customer, dessert and note, as each mode puts them on paper: the
// preview decodes the job's bytes through the table the job selected.
TEST(CharacterPreview, ShowsTheSampleTextsAsEachModePrintsThem) {
  ServerHarness h;
  struct Case {
    const char* characters;
    const char* family;
    const char* name;
    const char* dessert;
    const char* note;
  } cases[] = {
      {"cp858", "epson", "Name: S\u00f8ren", "1x Cr\u00e8me br\u00fbl\u00e9e", "Note: Hauptstra\u00dfe 7, 5,00 \u20ac"},
      {"cp1252", "star", "Name: S\u00f8ren", "1x Cr\u00e8me br\u00fbl\u00e9e", "Note: Hauptstra\u00dfe 7, 5,00 \u20ac"},
      {"auto", "clone", "Name: S\u00f8ren", "1x Cr\u00e8me br\u00fbl\u00e9e", "Note: Hauptstra\u00dfe 7, 5,00 \u20ac"},
      {"cp437", "", "Name: Soren", "1x Cr\u00e8me br\u00fbl\u00e9e", "Note: Hauptstra\u00dfe 7, 5,00 EUR"},
      {"cp852", "", "Name: Soren", "1x Creme brul\u00e9e", "Note: Hauptstra\u00dfe 7, 5,00 EUR"},
      {"ascii", "", "Name: Soren", "1x Creme brulee", "Note: Hauptstrasse 7, 5,00 EUR"},
      // As a printer without settings: the UTF-8 bytes, which the printer's own table shows.
      {"utf8", "", "Name: S??ren", "1x Creme brulee", "Note: Hauptstra??e 7, 5,00 ???"},
      {"", "", "Name: S??ren", "1x Creme brulee", "Note: Hauptstra??e 7, 5,00 ???"},
  };
  for (const auto& c : cases) {
    for (int paperWidth : {58, 80}) {
      SCOPED_TRACE(std::string(c.characters) + "/" + c.family + " " + std::to_string(paperWidth));
      // An empty setting is sent as "" rather than left out. The values are pasted in unescaped,
      // so a table entry must not contain quotes or backslashes.
      const auto page = preview(h.port, std::string(R"({"paperWidth":)") + std::to_string(paperWidth) +
                                            R"(,"purpose":"receipt","characters":")" + c.characters +
                                            R"(","printerFamily":")" + c.family + "\"}");
      EXPECT_TRUE(hasLine(page, c.name));
      EXPECT_TRUE(hasLine(page, c.note));
      // The dessert's row ends flush with the paper's edge, its price last.
      bool found = false;
      for (const auto& text : page.texts) {
        // Only a row that begins with the dessert counts; a row without it gives npos, which is
        // not 0 either.
        if (text.find(c.dessert) != 0) continue;
        found = true;
        // Compared in characters, not bytes: with "Crème brûlée" the UTF-8 row is three bytes
        // longer than the paper is wide.
        EXPECT_EQ(codePoints(text), static_cast<std::size_t>(page.width)) << text;
      }
      // Without this check a page lacking the dessert row would pass, since the loop would have
      // compared nothing.
      EXPECT_TRUE(found) << c.dessert;
    }
  }
  // The staff ticket shows the note in the chosen table too.
  const auto ticket = preview(h.port, R"({"paperWidth":80,"purpose":"staff","characters":"cp858"})");
  EXPECT_TRUE(hasLine(ticket, "NOTE: Hauptstra\u00dfe 7, 5,00 \u20ac"));
}

// Covers an unknown table, an unknown family, a known table that the known family lacks, and a
// number where a string belongs.
TEST(CharacterPreview, RefusesCharactersAndFamiliesNoPrinterHas) {
  ServerHarness h;
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"paperWidth":80,"purpose":"receipt","characters":"cp999"})", R"(unknown characters \"cp999\")"},
      {R"({"paperWidth":80,"purpose":"receipt","printerFamily":"bixolon"})", R"(unknown printerFamily \"bixolon\")"},
      {R"({"paperWidth":80,"purpose":"receipt","characters":"iso8859-15","printerFamily":"star"})",
       "character table iso8859-15 is not available on star printers"},
      {R"({"paperWidth":80,"purpose":"receipt","characters":858})", "Invalid request body"},
  };
  for (const auto& c : cases) {
    auto r = httpDo(h.port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    // The expected texts are raw strings that keep their backslashes, because the reply is
    // compared as undecoded JSON, in which the quotes around cp999 are escaped.
    EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.error + "\"}\n") << c.body;
  }
}

TEST(CharacterConfig, StoresKnownSettingsAndRefusesOthersUntouched) {
  ServerHarness h;
  const std::string good =
      R"({"printerId":"P1","printSettings":{"paperWidth":80,"characters":"cp858","printerFamily":"clone","beep":true}})";
  auto saved = httpDo(h.port, "POST", "/api/config/printers", {{"Content-Type", "application/json"}}, good);
  EXPECT_EQ(saved.body, kSuccess);
  // Compares the whole document, so it also fixes the key order and what unsent fields come back
  // as: an empty friendlyName, false, null and fontSize 0.
  EXPECT_EQ(
      httpDo(h.port, "GET", "/api/config/printers/P1").body,
      R"({"printerId":"P1","friendlyName":"","isActive":false,"purposes":null,"printSettings":{"paperWidth":80,"fontSize":0,"alignment":"","characters":"cp858","printerFamily":"clone","beep":true}})"
      "\n");

  // Names are matched exactly, so "EPSON" is refused although "epson" is a family. Each body
  // reuses P1, the printer whose stored table is checked afterwards.
  for (const char* bad :
       {R"({"printerId":"P1","printSettings":{"characters":"latin1"}})",
        R"({"printerId":"P1","printSettings":{"printerFamily":"EPSON"}})",
        R"({"printerId":"P1","printSettings":{"characters":"iso8859-15","printerFamily":"clone"}})"}) {
    auto r = httpDo(h.port, "POST", "/api/config/printers", {{"Content-Type", "application/json"}}, bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_THAT(r.body, HasSubstr("\"error\":")) << bad;
  }
  auto stored = h.store.service->GetPrinterConfig("P1");
  // Both levels must hold a value before the next line dereferences them.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->PrintSettings.Characters, "cp858");
}

// The page lists every table of the family with its ESC t number and the sample in that
// table, each line after its own ESC t.
TEST(CharacterTestPage, PrintsEveryTableOfTheFamilyOnTheLoopbackPrinter) {
  // Declared before the harness, the log and the listener are destroyed after it.
  test::CapturedLog log;
  test::PrinterListener printer;
  ServerHarness h;
  const std::string id = printer.printerID();
  storePrinter(h, id, "", "clone");

  // The stored family; then the family the dialog names before it was saved.
  EXPECT_EQ(httpDo(h.port, "POST", "/api/printer/" + id + "/test-characters").body, kSuccess);
  // The family in the body wins over the stored "clone" for this page, as the second job shows
  // below.
  EXPECT_EQ(httpDo(h.port, "POST", "/api/printer/" + id + "/test-characters", {{"Content-Type", "application/json"}},
                   R"({"printerFamily":"epson"})")
                .body,
            kSuccess);
  // Must be an ASSERT: the lines below index jobs 0 and 1, which exist only once both pages have
  // arrived.
  ASSERT_TRUE(printer.waitForJobs(2, 5s));
  const std::string cp858Sample = "\x1Bt\x13\xD5 \xE1 \x9B \x91 \x86 \x81 \x82 \x9D \x92 \x8F \x9A \x90\n";
  // Table number 0 is added as a counted string, because a zero byte inside the literal would end
  // it there. The three question marks stand where the CP858 sample has D5, 9B and 9D; the other
  // nine bytes are the same.
  const std::string cp437Sample =
      "\x1Bt" + std::string(1, '\0') + "? \xE1 ? \x91 \x86 \x81 \x82 ? \x92 \x8F \x9A \x90\n";
  const std::string clone = printer.jobs()[0];
  // ESC @ resets the printer. FS . then leaves the double-byte mode, in which high bytes would be
  // read in pairs; the epson page must not start with this pair.
  EXPECT_THAT(clone, StartsWith("\x1B@\x1C."));
  EXPECT_THAT(clone, HasSubstr("ESC t 19  CP858\n"));
  EXPECT_THAT(clone, HasSubstr(cp858Sample));
  EXPECT_THAT(clone, HasSubstr(cp437Sample));
  EXPECT_THAT(clone, Not(HasSubstr("ISO-8859-15")));
  const std::string epson = printer.jobs()[1];
  EXPECT_THAT(epson, Not(StartsWith("\x1B@\x1C.")));
  EXPECT_THAT(epson, HasSubstr("ESC t 40  ISO-8859-15\n"));
  // The "(" is the table number itself: byte 0x28 is 40, as in the heading checked above.
  EXPECT_THAT(epson, HasSubstr("\x1Bt(\xA4 \xDF \xF8 \xE6 \xE5 \xFC \xE9 \xD8 \xC6 \xC5 \xDC \xC9\n"));
  // Counted before the refused requests below, which name the same printer and could add lines of
  // their own.
  EXPECT_EQ(log.matching("API: Character test request for " + id).size(), 2u);
  EXPECT_EQ(log.matching("TestCharacters: request for printer " + id).size(), 2u);

  // The strings are owned here because the targets are joined from the id at run time; pointers
  // into those temporaries would dangle. The empty body for "nope" is accepted as far as the
  // printer lookup, hence 500 and not 400.
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"GET", "/api/printer/" + id + "/test-characters", "", 405, "{\"error\":\"Method not allowed\"}\n"},
      {"POST", "/api/printer/nope/test-characters", "", 500, "{\"error\":\"printer nope not found\"}\n"},
      {"POST", "/api/printer/" + id + "/test-characters", R"({"printerFamily":"bixolon"})", 400,
       "{\"error\":\"unknown printerFamily \\\"bixolon\\\"\"}\n"},
      {"POST", "/api/printer/" + id + "/test-characters", "not json", 400, "{\"error\":\"Invalid request body\"}\n"},
  };
  for (const auto& k : cases) {
    auto r = httpDo(h.port, k.method, k.target, {{"Content-Type", "application/json"}}, k.body);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target << " " << k.body;
    EXPECT_EQ(r.body, k.reply) << k.method << " " << k.target << " " << k.body;
  }
}

TEST(CharacterTestPage, TheTestPrintUsesThePrintersTable) {
  test::PrinterListener printer;
  ServerHarness h;
  const std::string id = printer.printerID();
  storePrinter(h, id, "cp858", "clone");
  EXPECT_EQ(httpDo(h.port, "POST", "/api/printer/" + id + "/test").body, kSuccess);
  ASSERT_TRUE(printer.waitForJobs(1, 5s));
  // The ordinary test print must select the stored table before any text: 0x13 is 19, the number
  // the clone page lists for CP858.
  EXPECT_THAT(printer.jobs()[0], StartsWith("\x1B@\x1C.\x1Bt\x13"));
}

}  // namespace
}  // namespace brivex::test
