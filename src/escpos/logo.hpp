#pragma once
// The site's logo: from an uploaded PNG to the 1-bit raster a receipt printer prints,
// and the GS v 0 commands that carry it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace brivex::escpos {

/// Largest logo file taken, in bytes (2 MiB).
inline constexpr std::size_t kMaxLogoBytes = 2 * 1024 * 1024;
/// Largest width and height of a logo, in pixels.
inline constexpr std::uint32_t kMaxLogoSide = 2048;
/// Tallest printed logo, in dots.
inline constexpr std::size_t kMaxLogoRows = 300;
/// Most rows one GS v 0 command carries.
inline constexpr std::size_t kMaxRasterBandRows = 256;
/// The refusal of a file that is not a logo the agent takes.
inline constexpr std::string_view kLogoRefused = "logo must be a PNG of at most 2048×2048 pixels and 2 MB";

/// The size a PNG's header declares.
struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// Reads the size from the signature and IHDR chunk of `png`, decoding nothing.
/// Errors (`std::errc::invalid_argument`, text "<kLogoRefused>: <why>"): empty, over
/// `kMaxLogoBytes`, not a PNG, a header cut short, a zero side or one over `kMaxLogoSide`.
Result<PngSize> readLogoHeader(std::string_view png);

/// A logo as grey levels: transparency flattened onto white, then luma (0 black,
/// 255 white), row by row.
struct GrayImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;
};

/// Checks the header (see `readLogoHeader`), then decodes the whole PNG. Errors as
/// there, and for a damaged or truncated file. Memory is bounded whatever the file holds.
Result<GrayImage> decodeLogo(std::string_view png);

/// A 1-bit raster: `rows` rows of `widthBytes` bytes, the leftmost dot in the top bit,
/// 1 printing black; the dots past `widthDots` in the last byte of a row are 0.
struct Raster {
  std::size_t widthDots = 0;
  std::size_t widthBytes = 0;
  std::size_t rows = 0;
  std::vector<std::uint8_t> bits;
  bool operator==(const Raster&) const = default;
};

/// Whether `image` is line art: at least 95 % of its pixels within 32 of black or white.
bool isLineArt(const GrayImage& image);

/// `image` as it prints at most `dots` wide: never scaled up; scaled down with area
/// averaging (keeping its ratio) to fit `dots` and `kMaxLogoRows`; then line art
/// thresholded at the middle grey, anything else dithered (Atkinson). Empty for an
/// empty image or `dots` below 1.
Raster rasterizeLogo(const GrayImage& image, std::size_t dots);

/// The printer commands of `raster`: ESC a 1, one GS v 0 per band of at most
/// `kMaxRasterBandRows` rows, ESC a 0. Empty for an empty raster.
std::string rasterCommands(const Raster& raster);

/// `raster` as a "data:image/png;base64," URL of a greyscale PNG, one pixel a dot
/// (black where it prints); empty for an empty raster.
std::string rasterDataUrl(const Raster& raster);

/// The dots a logo may take on a printer: `logoDots` when above 0, otherwise 12 per
/// character of the paper's line (384 at 58 mm, 576 at 80 mm).
std::size_t logoDotsFor(std::int64_t paperWidth, std::int64_t logoDots);

/// The commands of a logo at `dots` (decode, raster, commands).
Result<std::string> logoCommands(std::string_view png, std::size_t dots);

/// Logo commands computed once per logo and width and handed out again while the logo
/// stays the same. Thread-safe.
class LogoCache {
 public:
  /// The commands of `png` at `dots`; null when the file is not a logo (the error is
  /// kept, so a damaged file is decoded only once).
  std::shared_ptr<const std::string> commands(std::string_view png, std::size_t dots);

 private:
  struct Entry {
    std::shared_ptr<const std::string> commands;
  };
  std::mutex mu_;
  std::string png_;
  std::map<std::size_t, Entry> byDots_;
};

}  // namespace brivex::escpos
