// The logo's whole path for any bytes: the header check, decoding, the raster at a
// printer's width and the GS v 0 commands. No crash and bounded memory whatever the
// file claims; a file refused by the header is refused by the decoder too; a raster
// never exceeds the dots or the tallest logo, is never larger than the picture, keeps
// the padding dots blank, and reads back through the preview dot for dot.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "escpos/logo.hpp"
#include "escpos/preview.hpp"
#include "fuzz_check.hpp"

using namespace brivex;
using brivex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the width: 58 mm, 80 mm, a 180-dpi model, or a small one so
  // that inputs reach the scaling of tiny pictures.
  static constexpr std::size_t kDots[] = {384, 576, 512, 1, 7, 8, 9, 64};
  const std::size_t dots = kDots[data[0] % 8];
  const std::string_view png(reinterpret_cast<const char*>(data + 1), size - 1);

  auto header = escpos::readLogoHeader(png);
  auto image = escpos::decodeLogo(png);
  if (!header) {
    check(!image, "a file refused by its header is not decoded");
    return 0;
  }
  if (!image) return 0;
  check(image->width == header->width && image->height == header->height, "decoded size is the header's");
  check(image->pixels.size() == image->width * image->height, "one grey level a pixel");

  const escpos::Raster raster = escpos::rasterizeLogo(*image, dots);
  check(raster.widthDots >= 1 && raster.widthDots <= dots && raster.widthDots <= image->width, "width within bounds");
  check(raster.rows >= 1 && raster.rows <= escpos::kMaxLogoRows && raster.rows <= image->height,
        "height within bounds");
  check(raster.widthBytes == (raster.widthDots + 7) / 8, "row bytes fit the dots");
  check(raster.bits.size() == raster.widthBytes * raster.rows, "one bit a dot");
  if (raster.widthDots % 8 != 0) {
    const auto padding = static_cast<std::uint8_t>(0xFFu >> (raster.widthDots % 8));
    for (std::size_t y = 0; y < raster.rows; ++y) {
      check((raster.bits[y * raster.widthBytes + raster.widthBytes - 1] & padding) == 0, "padding dots are blank");
    }
  }

  const std::string commands = escpos::rasterCommands(raster);
  const auto lines = escpos::PreviewLines(commands, 48);
  check(lines.size() == 1 && lines[0].kind == escpos::PreviewLine::Kind::Image, "the commands print one picture");
  check(lines[0].raster.rows == raster.rows && lines[0].raster.bits == raster.bits, "the preview reads the dots back");
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivex::fuzz::silenceLog();
  return 0;
}
