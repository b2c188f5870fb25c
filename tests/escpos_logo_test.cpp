// The logo from PNG to printed dots: refusals before decoding, known rasters of small
// fixtures at 58 and 80 mm, the GS v 0 bands and their reading back, the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <string>
#include <vector>

#include "escpos/character_settings.hpp"
#include "escpos/document.hpp"
#include "escpos/logo.hpp"
#include "escpos/png_decode.hpp"
#include "escpos/preview.hpp"
#include "support/hex_bytes.hpp"

namespace brivex::escpos {
namespace {

using ::testing::StartsWith;

std::string grayPng(std::size_t w, std::size_t h, const std::vector<std::uint8_t>& pixels) {
  return encodePng(pixels, w, h, 1);
}

// A line-art fixture: `w`×`h`, the left `black` columns black, the rest white.
std::string splitPng(std::size_t w, std::size_t h, std::size_t black) {
  std::vector<std::uint8_t> px(w * h, 255);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < black; ++x) px[y * w + x] = 0;
  return grayPng(w, h, px);
}

void putBigEndian(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

TEST(LogoFile, RefusedBeforeDecodingWithTheReason) {
  const std::string good = splitPng(16, 4, 8);
  std::string wide = good;  // claims 100000 × 4: a bomb by its header
  putBigEndian(wide, 16, 100000);
  std::string tall = good;
  putBigEndian(tall, 20, 2049);
  std::string empty = good;
  putBigEndian(empty, 16, 0);
  std::string oversized = good + std::string(kMaxLogoBytes, '\0');
  std::string badChunk = good;
  badChunk[12] = 'X';
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"zero size", "", "the file is empty"},
      {"not a PNG", "GIF89a..........................................", "the file is not a PNG"},
      {"JPEG", test::hex("FF D8 FF E0 00 10 4A 46 49 46"), "the file is not a PNG"},
      {"signature only", good.substr(0, 8), "the PNG is truncated"},
      {"header cut short", good.substr(0, 30), "the PNG is truncated"},
      {"first chunk not IHDR", badChunk, "the PNG header is damaged"},
      {"zero width", empty, "the PNG has no pixels"},
      {"huge width claimed", wide, "the PNG is larger than 2048×2048 pixels"},
      {"2049 rows", tall, "the PNG is larger than 2048×2048 pixels"},
      {"over 2 MiB", oversized, "the file is larger than 2 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = readLogoHeader(c.bytes);
    ASSERT_FALSE(header);
    EXPECT_TRUE(header.error().is(std::errc::invalid_argument));
    EXPECT_EQ(header.error().message(), std::string(kLogoRefused) + ": " + c.why);
    EXPECT_FALSE(decodeLogo(c.bytes));
  }
  auto size = readLogoHeader(good);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 16u);
  EXPECT_EQ(size->height, 4u);
}

TEST(LogoFile, DamagedOrTruncatedDataIsRefusedWhole) {
  const std::string good = splitPng(64, 64, 20);
  ASSERT_TRUE(decodeLogo(good));
  std::string damaged = good;
  for (std::size_t i = 41; i < damaged.size() - 12; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  const std::string truncated = good.substr(0, good.size() / 2);
  for (const auto& bytes : {damaged, truncated}) {
    auto image = decodeLogo(bytes);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error().message(), StartsWith(std::string(kLogoRefused) + ": the PNG is damaged"));
  }
  // The largest logo taken decodes.
  EXPECT_TRUE(decodeLogo(splitPng(2048, 2, 1000)));
}

// A PNG whose header is within the limits but whose compressed data (80 KB) inflates to
// 80 MB: the decoder refuses to grow its buffer that far instead of trying.
std::string inflateBomb() {
  std::string png = splitPng(2048, 2048, 0).substr(0, 33);  // signature and IHDR
  // 1 MiB of zeros deflated and flushed to a byte boundary with nothing carried over, so
  // that 80 copies in a row inflate to 80 MiB; then an empty final block.
  const std::string zeros(1u << 20, '\0');
  std::string deflated(zeros.size() / 100, '\0');
  boost::beast::zlib::deflate_stream deflate;
  deflate.reset(9, 15, 8, boost::beast::zlib::Strategy::normal);
  boost::beast::zlib::z_params z;
  z.next_in = zeros.data();
  z.avail_in = zeros.size();
  z.next_out = deflated.data();
  z.avail_out = deflated.size();
  boost::system::error_code ec;
  deflate.write(z, boost::beast::zlib::Flush::full, ec);
  deflated.resize(z.total_out);
  std::string stream;
  for (int i = 0; i < 80; ++i) stream += deflated;
  stream += test::hex("01 00 00 FF FF");
  // A zlib stream: header, the raw deflate data, a checksum the decoder does not check.
  const std::string data = "\x78\xDA" + stream + std::string(4, '\0');
  std::string chunk(4, '\0');
  putBigEndian(chunk, 0, static_cast<std::uint32_t>(data.size()));
  png += chunk + "IDAT" + data + std::string(4, '\0');
  return png + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
}

TEST(LogoFile, CompressedDataThatClaimsTooMuchIsRefusedWithoutTheMemory) {
  const std::string bomb = inflateBomb();
  ASSERT_LT(bomb.size(), kMaxLogoBytes);
  ASSERT_TRUE(readLogoHeader(bomb));
  auto image = decodeLogo(bomb);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), std::string(kLogoRefused) + ": the PNG is damaged (outofmem)");
}

TEST(LogoFile, TransparencyFlattensOntoWhiteThenLuma) {
  // RGBA: opaque black, transparent black, half-transparent black, opaque red, green, blue.
  const std::vector<std::uint8_t> rgba = {0,   0, 0, 255, 0, 0,   0, 0,   0, 0, 0,   128,
                                          255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  auto image = decodeLogo(encodePng(rgba, 6, 1, 4));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 255, 127, 76, 150, 29}));
}

std::vector<std::uint8_t> repeated(std::vector<std::uint8_t> row, std::size_t rows) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < rows; ++i) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::vector<std::uint8_t> bytesOf(std::initializer_list<std::pair<std::uint8_t, std::size_t>> runs) {
  std::vector<std::uint8_t> out;
  for (auto [value, count] : runs) out.insert(out.end(), count, value);
  return out;
}

TEST(LogoRaster, KnownAnswersAt58And80mm) {
  struct Case {
    const char* name;
    std::string png;
    std::size_t dots;
    Raster raster;
  } cases[] = {
      // Never scaled up: the same dots on either paper.
      {"checkerboard 58 mm", grayPng(2, 2, {0, 255, 255, 0}), 384, {2, 1, 2, {0x80, 0x40}}},
      {"checkerboard 80 mm", grayPng(2, 2, {0, 255, 255, 0}), 576, {2, 1, 2, {0x80, 0x40}}},
      // Line art 800 wide: half black, scaled to the paper, the edge exactly in the middle.
      {"line art 58 mm", splitPng(800, 4, 400), 384, {384, 48, 2, repeated(bytesOf({{0xFF, 24}, {0x00, 24}}), 2)}},
      {"line art 80 mm", splitPng(800, 4, 400), 576, {576, 72, 3, repeated(bytesOf({{0xFF, 36}, {0x00, 36}}), 3)}},
      // Mid grey is no line art: Atkinson spreads the error (-15, 14, 15) along the row.
      {"grey dithered", grayPng(4, 1, {128, 128, 128, 128}), 384, {4, 1, 1, {0x60}}},
      // Taller than 300 dots: the height caps and the width follows the ratio.
      {"tall 80 mm",
       grayPng(100, 600, std::vector<std::uint8_t>(60000, 0)),
       576,
       {50, 7, 300, repeated(bytesOf({{0xFF, 6}, {0xC0, 1}}), 300)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decodeLogo(c.png);
    ASSERT_TRUE(image);
    const Raster raster = rasterizeLogo(*image, c.dots);
    EXPECT_EQ(raster.widthDots, c.raster.widthDots);
    EXPECT_EQ(raster.widthBytes, c.raster.widthBytes);
    EXPECT_EQ(raster.rows, c.raster.rows);
    EXPECT_EQ(test::toHex({reinterpret_cast<const char*>(raster.bits.data()), raster.bits.size()}),
              test::toHex({reinterpret_cast<const char*>(c.raster.bits.data()), c.raster.bits.size()}));
  }
}

TEST(LogoRaster, LineArtScaledByAreaIsThresholdedAtMiddleGrey) {
  // Three pixels onto two dots: the first dot averages black and half a white (85).
  const GrayImage threeWide{3, 1, {0, 255, 255}};
  EXPECT_TRUE(isLineArt(threeWide));
  EXPECT_EQ(rasterizeLogo(threeWide, 2), (Raster{2, 1, 1, {0x80}}));
  // 95 % of the pixels near black or white is line art; 94 % is not.
  std::vector<std::uint8_t> px(100, 255);
  for (int i = 0; i < 5; ++i) px[i] = 128;
  EXPECT_TRUE(isLineArt({100, 1, px}));
  px[5] = 128;
  EXPECT_FALSE(isLineArt({100, 1, px}));
  // 32 from either end still counts; 33 does not.
  EXPECT_TRUE(isLineArt({2, 1, {32, 223}}));
  EXPECT_FALSE(isLineArt({2, 1, {33, 222}}));
}

TEST(LogoRaster, PhotoGradientIsDitheredLighterThanItsGrey) {
  // A left-to-right gradient, 256 × 32: dots thin out to the right, and the whole prints
  // no darker than the grey it stands for.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 256; ++x) px.push_back(static_cast<std::uint8_t>(x));
  const Raster raster = rasterizeLogo({256, 32, px}, 576);
  ASSERT_EQ(raster.widthDots, 256u);
  auto blackIn = [&](std::size_t from, std::size_t to) {
    std::size_t black = 0;
    for (std::size_t y = 0; y < raster.rows; ++y)
      for (std::size_t x = from; x < to; ++x) black += (raster.bits[y * raster.widthBytes + x / 8] >> (7 - x % 8)) & 1;
    return static_cast<double>(black) / static_cast<double>((to - from) * raster.rows);
  };
  EXPECT_GT(blackIn(0, 64), 0.8);
  EXPECT_LT(blackIn(192, 256), 0.2);
  EXPECT_GT(blackIn(128, 192), 0.05) << "not a plain threshold";
  EXPECT_LE(blackIn(0, 256), 0.5);
}

// The GS v 0 commands of a raster with `rows` rows, read back.
TEST(LogoCommands, BandsOfAtMost256RowsEachACommand) {
  for (std::size_t rows : {1u, 255u, 256u, 257u, 300u}) {
    SCOPED_TRACE(rows);
    Raster raster{20, 3, rows, {}};
    for (std::size_t i = 0; i < rows * 3; ++i) raster.bits.push_back(static_cast<std::uint8_t>(i * 7 % 256 & 0xF0));
    const std::string bytes = rasterCommands(raster);
    ASSERT_THAT(bytes, StartsWith(test::hex("1B 61 01")));
    EXPECT_EQ(bytes.substr(bytes.size() - 3), test::hex("1B 61 00"));
    std::vector<std::size_t> bands;
    std::string data;
    for (std::size_t i = 3; i + 3 < bytes.size();) {
      ASSERT_EQ(bytes.substr(i, 4), test::hex("1D 76 30 00"));
      EXPECT_EQ(static_cast<unsigned char>(bytes[i + 4]) + 256 * static_cast<unsigned char>(bytes[i + 5]), 3);
      const std::size_t band =
          static_cast<unsigned char>(bytes[i + 6]) + 256u * static_cast<unsigned char>(bytes[i + 7]);
      bands.push_back(band);
      data += bytes.substr(i + 8, band * 3);
      i += 8 + band * 3;
    }
    std::vector<std::size_t> expected;
    for (std::size_t left = rows; left > 0; left -= std::min<std::size_t>(left, 256)) {
      expected.push_back(std::min<std::size_t>(left, 256));
    }
    EXPECT_EQ(bands, expected);
    EXPECT_EQ(data, std::string(raster.bits.begin(), raster.bits.end()));

    // The preview reads the bands back as one picture, centred.
    const auto lines = PreviewLines(bytes, 48);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, PreviewLine::Kind::Image);
    EXPECT_EQ(lines[0].align, 1);
    EXPECT_EQ(lines[0].raster.widthBytes, 3u);
    EXPECT_EQ(lines[0].raster.rows, rows);
    EXPECT_EQ(lines[0].raster.bits, raster.bits);
  }
  EXPECT_EQ(rasterCommands({}), "");
}

TEST(LogoCommands, PreviewOfACutShortRasterPrintsNothingAfterIt) {
  const std::string bytes = test::hex("1D 76 30 00 02 00 04 00 FF FF FF") + "abc\n";
  EXPECT_EQ(Preview(bytes, 8), "");
}

TEST(LogoOnReceipt, TheReceiptBytesFollowTheLogoUnchanged) {
  PrintData total{"text", "TOTAL: 9.99 €", {{"fontWeight", boost::json::value("bold")}}, {}};
  PrintData row{"row", "", {}, {{"2x Crème brûlée", 80, "", true}, {"13.00 EUR", 0, "", false}}};
  const auto logo = std::make_shared<const std::string>(rasterCommands({8, 1, 2, {0x81, 0x7E}}));
  for (const char* characters : {"", "cp858", "ascii"}) {
    SCOPED_TRACE(characters);
    auto settings = characterSettingsFrom(characters, "epson");
    ASSERT_TRUE(settings);
    const std::string plain = FromDataArray({total, row}, {*settings, false, nullptr});
    const std::string withLogo = FromDataArray({total, row}, {*settings, false, logo});
    ASSERT_THAT(plain, StartsWith(test::hex("1B 40")));
    EXPECT_EQ(withLogo, test::hex("1B 40") + *logo + plain.substr(2));
    // Read back: the picture first, then the receipt's lines as without it.
    const auto lines = PreviewLines(withLogo, 48, PrinterFamily::Epson);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].kind, PreviewLine::Kind::Image);
    EXPECT_EQ(Preview(withLogo, 48, PrinterFamily::Epson),
              "~~~~ image 8x2 ~~~~\n" + Preview(plain, 48, PrinterFamily::Epson));
  }
}

TEST(LogoCache, OneRasterPerLogoAndWidth) {
  LogoCache cache;
  const std::string first = splitPng(800, 10, 200);
  auto at58 = cache.commands(first, 384);
  auto at80 = cache.commands(first, 576);
  ASSERT_TRUE(at58 && at80);
  EXPECT_EQ(cache.commands(first, 384), at58) << "reused, not computed again";
  EXPECT_NE(*at58, *at80);
  EXPECT_EQ(*at80, *logoCommands(first, 576));
  // Another logo replaces the rasters of the first.
  const std::string second = splitPng(800, 10, 600);
  auto replaced = cache.commands(second, 384);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *at58);
  EXPECT_EQ(*replaced, *logoCommands(second, 384));
  EXPECT_EQ(cache.commands("not a png", 384), nullptr);
}

TEST(LogoDots, FromThePaperOrThePrinter) {
  EXPECT_EQ(logoDotsFor(58, 0), 384u);
  EXPECT_EQ(logoDotsFor(80, 0), 576u);
  EXPECT_EQ(logoDotsFor(0, 0), 576u);
  EXPECT_EQ(logoDotsFor(80, 512), 512u);
}

}  // namespace
}  // namespace brivex::escpos
