// /api/config/logo over real HTTP: storing, reading and removing the site's logo, the
// refusals that leave the stored one alone, the guard, and the logo in the preview.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "escpos/logo.hpp"
#include "escpos/png_decode.hpp"
#include "support/api_test_helpers.hpp"

namespace brivex::test {
namespace {

using ::testing::StartsWith;

const std::vector<std::pair<std::string, std::string>> kPng = {{"Content-Type", "image/png"}};

// `w`×`h` of noise: a PNG that barely compresses, to pass the API's usual 1 MiB.
std::string noisePng(std::size_t w, std::size_t h) {
  // A fixed seed makes the same image on each run, so the size checks in the tests cannot pass one
  // time and fail the next.
  std::mt19937 random(7);
  std::vector<std::uint8_t> px(w * h);
  for (auto& p : px) p = static_cast<std::uint8_t>(random());
  return escpos::encodePng(px, w, h);
}

// A white image whose first `black` columns are black: splitPng(40, 10, 20) is black on its left
// half. `black` must not exceed `w`, or the inner loop would run on into the next row and, on the
// last one, past the end.
std::string splitPng(std::size_t w, std::size_t h, std::size_t black) {
  std::vector<std::uint8_t> px(w * h, 255);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < black; ++x) px[y * w + x] = 0;
  return escpos::encodePng(px, w, h);
}

// Throws, and so fails the test, when the body is not a JSON object with a string under "error".
std::string errorOf(const HttpReply& r) {
  return std::string(boost::json::parse(r.body).as_object().at("error").as_string());
}

TEST(LogoEndpoint, StoredReadAndRemoved) {
  ServerHarness h;
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/logo").status, 404);
  // 1100 × 1100 is 1,210,000 pixels of one byte each, against 1,048,576 bytes in 1 MiB. The two
  // ASSERTs confirm that the encoded file really lies between the usual limit and the logo's own.
  const std::string big = noisePng(1100, 1100);
  ASSERT_GT(big.size(), 1024u * 1024u);
  ASSERT_LE(big.size(), escpos::kMaxLogoBytes);
  auto put = httpDo(h.port, "PUT", "/api/config/logo", kPng, big);
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, "{\"success\":true}\n");
  auto got = httpDo(h.port, "GET", "/api/config/logo");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header("Content-Type"), "image/png");
  // Byte for byte what was sent: the image is stored as it came, not encoded again.
  EXPECT_EQ(got.body, big);
  auto stored = h.store.service->LoadLogo();
  // Two separate questions: whether loading worked, and whether there is a logo at all.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, big);

  EXPECT_EQ(httpDo(h.port, "DELETE", "/api/config/logo").status, 200);
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/logo").status, 404);
  // Removing a logo that is already gone succeeds as well.
  EXPECT_EQ(httpDo(h.port, "DELETE", "/api/config/logo").status, 200);
  EXPECT_EQ(httpDo(h.port, "POST", "/api/config/logo", kPng, big).status, 405);
}

TEST(LogoEndpoint, RefusalsSayWhyAndKeepTheStoredLogo) {
  ServerHarness h;
  const std::string kept = splitPng(40, 10, 20);
  ASSERT_EQ(httpDo(h.port, "PUT", "/api/config/logo", kPng, kept).status, 200);
  std::string bomb = kept;  // claims 65535 × 65535
  // A PNG keeps its width in bytes 16 to 19 and its height in 20 to 23, high byte first. Zeros in
  // the upper two and FF in the lower two of each make 0x0000FFFF, which is 65535.
  for (int i : {16, 17, 20, 21}) bomb[i] = 0;
  for (int i : {18, 19, 22, 23}) bomb[i] = '\xFF';
  // Cutting 20 bytes removes the 12-byte closing chunk and the last 8 bytes of the chunk before
  // it. A width of 2049 is the first one over the limit.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"zero size", ""},
      {"not a PNG", "{\"logo\":true}"},
      {"truncated", kept.substr(0, kept.size() - 20)},
      {"wider than 2048", splitPng(2049, 1, 10)},
      {"a bomb by its header", bomb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = httpDo(h.port, "PUT", "/api/config/logo", kPng, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(errorOf(r), StartsWith(std::string(escpos::kLogoRefused)));
    // Asked after each refusal, so a case that damaged the stored logo is named by its trace.
    EXPECT_EQ(httpDo(h.port, "GET", "/api/config/logo").body, kept);
  }
  // Past 2 MiB the body is not even read.
  auto over = rawExchange(h.port,
                          "PUT /api/config/logo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(escpos::kMaxLogoBytes + 1) + "\r\n\r\n" + kept +
                              std::string(escpos::kMaxLogoBytes + 1 - kept.size(), '\0'),
                          5s);
  // The declared length is a single byte over the limit and the body begins with a valid PNG, so
  // size is what this request gets wrong.
  EXPECT_EQ(statusOf(over.received), 413);
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/logo").body, kept);
  // Other routes keep the usual 1 MiB.
  auto settings =
      rawExchange(h.port,
                  "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1500000\r\n\r\n" +
                      std::string(1'500'000, ' '),
                  5s);
  // 1,500,000 bytes would fit within the logo's limit but not within 1 MiB, which shows that the
  // larger allowance belongs to the logo route alone.
  EXPECT_EQ(statusOf(settings.received), 413);
}

TEST(LogoEndpoint, WritesPassTheGuard) {
  ServerHarness h;
  const std::string kept = splitPng(40, 10, 20);
  ASSERT_EQ(httpDo(h.port, "PUT", "/api/config/logo", kPng, kept).status, 200);
  const std::string other = splitPng(40, 10, 5);
  // A foreign Origin or a foreign Host is enough on its own. The offending header stands last in
  // each list because the trace below prints headers.back().
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"PUT", {{"Content-Type", "image/png"}, {"Origin", "http://evil.example"}}},
      {"DELETE", {{"Origin", "http://evil.example"}}},
      {"PUT", {{"Content-Type", "image/png"}, {"Host", "evil.example"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.headers.back().second);
    EXPECT_EQ(httpDo(h.port, c.method, "/api/config/logo", c.headers, other).status, 403);
  }
  // Covers the refused DELETE as well as both PUTs: the first logo must still be there.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/logo").body, kept);
  // The UI's own origin may write.
  const std::string own = "http://127.0.0.1:" + std::to_string(h.port);
  // Sent without a Content-Type, which the endpoint accepts.
  EXPECT_EQ(httpDo(h.port, "PUT", "/api/config/logo", {{"Origin", own}}, other).status, 200);
}

// Collects six bits per character and emits a byte whenever eight are ready. For "TWFu", T (19)
// and W (22) give 12 bits with the value 1238; shifted right by 4 that is 77, "M", and 4 bits stay
// for the next byte. Bits already used drop off the top of the unsigned value. The input must hold
// only the standard alphabet and padding.
std::string base64Decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding marks the end; the few bits left over carry no data.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

boost::json::array previewLines(std::uint16_t port, const std::string& body) {
  auto r = httpDo(port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(r.status, 200) << r.body;
  return boost::json::parse(r.body).as_object().at("lines").as_array();
}

TEST(LogoEndpoint, PreviewShowsTheRasterAsItPrints) {
  ServerHarness h;
  // At 800 pixels the image is wider than either paper below, so it has to be scaled down for
  // both.
  const std::string png = splitPng(800, 40, 200);
  const auto plain80 = previewLines(h.port, R"({"paperWidth":80,"purpose":"receipt"})");
  // No logo stored: nothing changes.
  EXPECT_EQ(previewLines(h.port, R"({"paperWidth":80,"purpose":"receipt","logo":true})"), plain80);
  ASSERT_EQ(httpDo(h.port, "PUT", "/api/config/logo", kPng, png).status, 200);
  struct Case {
    int paper;
    std::int64_t dots;
  } cases[] = {{58, 384}, {80, 576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper);
    const std::string request = "{\"paperWidth\":" + std::to_string(c.paper) + ",\"purpose\":\"receipt\"";
    const auto plain = previewLines(h.port, request + "}");
    EXPECT_EQ(previewLines(h.port, request + ",\"logo\":false}"), plain);
    auto lines = previewLines(h.port, request + ",\"logo\":true}");
    // The logo adds exactly one line, at the top.
    ASSERT_EQ(lines.size(), plain.size() + 1);
    const auto& image = lines[0].as_object();
    EXPECT_EQ(image.at("text").as_string(), "");
    EXPECT_EQ(image.at("align").as_string(), "center");
    EXPECT_EQ(image.at("imageWidth").as_int64(), c.dots);
    const std::string url(image.at("image").as_string());
    // The prefix is 22 characters long, which is where the substr below starts.
    ASSERT_THAT(url, StartsWith("data:image/png;base64,"));
    // The picture is the raster the printer gets, dot for dot.
    auto shown = escpos::decodeLogo(base64Decode(url.substr(22)));
    ASSERT_TRUE(shown);
    // The expected raster is made from the original file at the paper's width, independently of
    // what the preview returned.
    const auto raster = escpos::rasterizeLogo(*escpos::decodeLogo(png), static_cast<std::size_t>(c.dots));
    ASSERT_EQ(shown->width, raster.widthDots);
    ASSERT_EQ(shown->height, raster.rows);
    EXPECT_EQ(image.at("imageHeight").as_int64(), static_cast<std::int64_t>(raster.rows));
    for (std::size_t y = 0; y < raster.rows; ++y)
      for (std::size_t x = 0; x < raster.widthDots; ++x) {
        // Each row is packed eight dots to a byte with the leftmost dot in the highest bit: x = 10
        // is byte 1, shifted right by 5.
        const bool black = (raster.bits[y * raster.widthBytes + x / 8] >> (7 - x % 8)) & 1;
        ASSERT_EQ(shown->pixels[y * shown->width + x], black ? 0 : 255) << x << "," << y;
      }
    // With the image line removed, the rest must equal the preview without a logo, so the logo
    // alters no other line.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, plain);
  }
  // Never on the staff ticket.
  EXPECT_EQ(previewLines(h.port, R"({"paperWidth":80,"purpose":"staff","logo":true})"),
            previewLines(h.port, R"({"paperWidth":80,"purpose":"staff"})"));
}

// -8 lies just outside the lower end of the range; the message states both limits, 0 included.
TEST(LogoEndpoint, PrinterLogoDotsOutOfRangeAreRefused) {
  ServerHarness h;
  auto r = httpDo(h.port, "POST", "/api/config/printers", {{"Content-Type", "application/json"}},
                  R"({"printerId":"P1","friendlyName":"Bar","isActive":true,"purposes":["receipt"],
                      "printSettings":{"paperWidth":80,"fontSize":12,"alignment":"left","logo":true,"logoDots":-8}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "logoDots must be between 0 and 2048");
}

}  // namespace
}  // namespace brivex::test
