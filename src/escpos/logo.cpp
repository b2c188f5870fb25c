/*
 * Turns an uploaded PNG into printer bytes in a chain of steps. The header check refuses bad input
 * before any decoding, the pixels are flattened to grey, the grey image is scaled down and reduced
 * to one bit a dot, and the bits are wrapped in banded raster commands. A raster can also become a
 * PNG data URL, so a screen can show the same dots that print. The steps share no state; the cache
 * alone keeps any, under its mutex, and runs the whole chain at most once for each width of the
 * current logo.
 */
#include "escpos/logo.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "escpos/document.hpp"
#include "escpos/png_decode.hpp"

namespace brivex::escpos {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Error refused(std::string_view why) {
  return Error(std::string(kLogoRefused) + ": " + std::string(why), std::make_error_code(std::errc::invalid_argument));
}

// The caller must have checked that four bytes are there. The bytes are widened to unsigned before
// shifting, since a top byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One axis of an area-averaging scale: for each output sample, the source samples it
// covers and how much of each (weights of one sample sum to 1 << 16).
struct Tap {
  std::size_t first = 0;
  std::vector<std::uint32_t> weights;
};

// Going from 5 samples to 2 gives a step of 2.5. The first output sample covers source samples 0
// and 1 fully and half of 2, so its weights round to 26214, 26214 and 13107. They sum to 65535,
// and the missing 1 goes to the first of the largest. When the sum is over 65536, the unsigned
// subtraction wraps and the addition wraps back, which lowers that weight correctly.
std::vector<Tap> areaTaps(std::size_t from, std::size_t to) {
  std::vector<Tap> taps(to);
  const double step = static_cast<double>(from) / static_cast<double>(to);
  for (std::size_t i = 0; i < to; ++i) {
    const double start = static_cast<double>(i) * step;
    const double end = std::min(static_cast<double>(from), start + step);
    auto& tap = taps[i];
    tap.first = static_cast<std::size_t>(start);
    std::uint32_t given = 0;
    for (std::size_t s = tap.first; static_cast<double>(s) < end && s < from; ++s) {
      const double covered = std::min(end, static_cast<double>(s + 1)) - std::max(start, static_cast<double>(s));
      auto w = static_cast<std::uint32_t>(std::lround(covered / step * 65536.0));
      tap.weights.push_back(w);
      given += w;
    }
    // Rounding leaves the sum a little off 1 << 16: the largest share takes the rest.
    auto largest = std::max_element(tap.weights.begin(), tap.weights.end());
    *largest += 65536 - given;
  }
  return taps;
}

// Exact weight sums keep the arithmetic in range: a white run gives 255 * 65536 in the first pass,
// which fits 32 bits, and 255 << 32 in the second, which needs 64. White therefore stays exactly
// 255 and black 0.
GrayImage scaleArea(const GrayImage& image, std::size_t width, std::size_t height) {
  if (width == image.width && height == image.height) return image;
  const auto columns = areaTaps(image.width, width);
  const auto rows = areaTaps(image.height, height);
  // Across first, keeping 16 fraction bits, then down.
  std::vector<std::uint32_t> across(width * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = &image.pixels[y * image.width];
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t sum = 0;
      const auto& tap = columns[x];
      for (std::size_t k = 0; k < tap.weights.size(); ++k) sum += src[tap.first + k] * tap.weights[k];
      across[y * width + x] = sum;
    }
  }
  GrayImage out{width, height, std::vector<std::uint8_t>(width * height)};
  for (std::size_t y = 0; y < height; ++y) {
    const auto& tap = rows[y];
    for (std::size_t x = 0; x < width; ++x) {
      std::uint64_t sum = 0;
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        sum += std::uint64_t{across[(tap.first + k) * width + x]} * tap.weights[k];
      }
      // Both passes add 16 fraction bits, so the result sits 32 bits up; adding half of that unit
      // first rounds to nearest.
      out.pixels[y * width + x] = static_cast<std::uint8_t>((sum + (std::uint64_t{1} << 31)) >> 32);
    }
  }
  return out;
}

Raster emptyRaster(std::size_t width, std::size_t height) {
  Raster r;
  r.widthDots = width;
  // Rounds up to whole bytes: 10 dots take 2 bytes, and the 6 spare bits stay 0 because dots are
  // set only below the image width.
  r.widthBytes = (width + 7) / 8;
  r.rows = height;
  r.bits.assign(r.widthBytes * height, 0);
  return r;
}

void setDot(Raster& r, std::size_t x, std::size_t y) {
  // Dot 10 lands in byte 1 under mask 0x20, the third bit from the top.
  r.bits[y * r.widthBytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

Raster threshold(const GrayImage& image) {
  Raster r = emptyRaster(image.width, image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      if (image.pixels[y * image.width + x] < 128) setDot(r, x, y);
    }
  }
  return r;
}

// Atkinson's error diffusion: three quarters of each dot's error spread in eighths over
// six neighbours, the last quarter dropped. Thermal dots spread as they burn, so a
// photo dithered with all of its error (Floyd–Steinberg) prints darker than it is;
// dropping a quarter keeps light areas clean and lines apart.
Raster atkinson(const GrayImage& image) {
  const std::size_t w = image.width;
  Raster r = emptyRaster(w, image.height);
  // Three rows of pending error, two columns of margin either side.
  std::vector<int> error(3 * (w + 4), 0);
  // Rows share three slots by their number modulo 3, enough because error reaches at most two rows
  // down. The offset of 2 lets x - 1 at the left edge and x + 2 at the right edge fall into the
  // margin, so the loop needs no edge tests. Error pushed below the last row is simply never read.
  auto at = [&](std::size_t row, std::size_t x) -> int& { return error[(row % 3) * (w + 4) + x + 2]; };
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const int value = image.pixels[y * w + x] + at(y, x);
      const int printed = value < 128 ? 0 : 255;
      if (printed == 0) setDot(r, x, y);
      // A value of 100 prints black and passes 12 to each of six neighbours; 200 prints white and
      // passes -6, as the division truncates toward zero. Pending error can be negative, hence the
      // signed type.
      const int share = (value - printed) / 8;
      at(y, x + 1) += share;
      at(y, x + 2) += share;
      at(y + 1, x - 1) += share;
      at(y + 1, x) += share;
      at(y + 1, x + 1) += share;
      at(y + 2, x) += share;
    }
    // This row's error is spent: its slot becomes the row two below.
    std::fill_n(&at(y, 0) - 2, w + 4, 0);
  }
  return r;
}

}  // namespace

// The checks run in an order that lets each read rely on the one before: size first, then the
// signature, then the 33 bytes that hold the length at offset 8, the type at 12, the width at 16
// and the height at 20.
Result<PngSize> readLogoHeader(std::string_view png) {
  if (png.empty()) return fail(refused("the file is empty"));
  if (png.size() > kMaxLogoBytes) return fail(refused("the file is larger than 2 MB"));
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < 8 || !std::equal(kPngSignature, kPngSignature + 8, p)) return fail(refused("the file is not a PNG"));
  // Signature, then the IHDR chunk: length 13, type, width, height, five more bytes, CRC.
  if (png.size() < 33) return fail(refused("the PNG is truncated"));
  if (bigEndian32(p + 8) != 13 || std::string_view(png.data() + 12, 4) != "IHDR") {
    return fail(refused("the PNG header is damaged"));
  }
  PngSize size{bigEndian32(p + 16), bigEndian32(p + 20)};
  if (size.width == 0 || size.height == 0) return fail(refused("the PNG has no pixels"));
  if (size.width > kMaxLogoSide || size.height > kMaxLogoSide) {
    return fail(refused("the PNG is larger than 2048×2048 pixels"));
  }
  return size;
}

Result<GrayImage> decodeLogo(std::string_view png) {
  auto size = readLogoHeader(png);
  if (!size) return fail(size.error());
  RgbaImage rgba;
  std::string why;
  if (!decodePng(png, kMaxLogoSide, rgba, why)) return fail(refused("the PNG is damaged (" + why + ")"));
  GrayImage gray{rgba.width, rgba.height, std::vector<std::uint8_t>(rgba.width * rgba.height)};
  for (std::size_t i = 0; i < gray.pixels.size(); ++i) {
    const std::uint8_t* px = &rgba.rgba[i * 4];
    const unsigned alpha = px[3];
    // Onto white first, then luma (Rec. 601 weights).
    unsigned channel[3];
    // A fully transparent pixel becomes 255 whatever its colour, so it does not print. Black at
    // alpha 128 becomes (255 * 127 + 127) / 255 = 127. The added 127 here and 500 below round to
    // nearest, and the luma weights sum to 1000, so white stays 255.
    for (int c = 0; c < 3; ++c) channel[c] = (px[c] * alpha + 255 * (255 - alpha) + 127) / 255;
    gray.pixels[i] = static_cast<std::uint8_t>((299 * channel[0] + 587 * channel[1] + 114 * channel[2] + 500) / 1000);
  }
  return gray;
}

bool isLineArt(const GrayImage& image) {
  std::size_t extreme = 0;
  for (std::uint8_t v : image.pixels) {
    if (v <= 32 || v >= 255 - 32) ++extreme;
  }
  // Compared by multiplying, so no fraction is lost. Values 0 to 32 and 223 to 255 count as
  // extreme.
  return extreme * 100 >= image.pixels.size() * 95;
}

Raster rasterizeLogo(const GrayImage& image, std::size_t dots) {
  if (image.width == 0 || image.height == 0 || dots == 0) return {};
  // Never up; down to the dots across, then to the tallest logo, keeping the ratio.
  std::size_t width = image.width;
  std::size_t height = image.height;
  if (width > dots) {
    height = std::max<std::size_t>(1, (height * dots + width / 2) / width);
    width = dots;
  }
  if (height > kMaxLogoRows) {
    // Computed from the original size, not the already rounded one, so rounding does not add up. A
    // 1000 by 800 image at 384 dots first becomes 384 by 307; that is too tall, so it ends as 375
    // by 300. The new width is never above the one from the first step, so the dot limit still
    // holds.
    width = std::max<std::size_t>(1, (image.width * kMaxLogoRows + image.height / 2) / image.height);
    height = kMaxLogoRows;
  }
  GrayImage scaled = scaleArea(image, width, height);
  // Line art is judged on the logo as drawn: scaling greys its edges.
  return isLineArt(image) ? threshold(scaled) : atkinson(scaled);
}

std::string rasterCommands(const Raster& raster) {
  if (raster.rows == 0 || raster.widthBytes == 0) return {};
  std::string out;
  const std::size_t bands = (raster.rows + kMaxRasterBandRows - 1) / kMaxRasterBandRows;
  // Two alignment commands of 3 bytes each, and 8 bytes of header per band.
  out.reserve(6 + bands * 8 + raster.bits.size());
  out.append({'\x1B', 'a', '\x01'});
  for (std::size_t row = 0; row < raster.rows; row += kMaxRasterBandRows) {
    const std::size_t rows = std::min(kMaxRasterBandRows, raster.rows - row);
    // Appended as a character list because the command contains a zero byte, which would end a C
    // string. The counts follow low byte first, width in bytes and height in rows: a 300-row logo
    // 384 dots wide sends 48, 0, 0, 1 for its first 256 rows and 48, 0, 44, 0 for the remaining
    // 44.
    out.append({'\x1D', 'v', '0', '\x00'});
    out.push_back(static_cast<char>(raster.widthBytes & 0xFF));
    out.push_back(static_cast<char>(raster.widthBytes >> 8));
    out.push_back(static_cast<char>(rows & 0xFF));
    out.push_back(static_cast<char>(rows >> 8));
    const auto* band = reinterpret_cast<const char*>(raster.bits.data() + row * raster.widthBytes);
    out.append(band, rows * raster.widthBytes);
  }
  out.append({'\x1B', 'a', '\x00'});
  return out;
}

std::string rasterDataUrl(const Raster& raster) {
  if (raster.rows == 0 || raster.widthDots == 0) return {};
  // Sized by dots rather than bytes, so the padding bits at the end of a row do not become pixels.
  std::vector<std::uint8_t> gray(raster.widthDots * raster.rows, 255);
  for (std::size_t y = 0; y < raster.rows; ++y) {
    for (std::size_t x = 0; x < raster.widthDots; ++x) {
      if (raster.bits[y * raster.widthBytes + x / 8] & (0x80u >> (x % 8))) gray[y * raster.widthDots + x] = 0;
    }
  }
  const std::string png = encodePng(gray, raster.widthDots, raster.rows);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/png;base64,";
  out.reserve(out.size() + (png.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < png.size(); i += 3) {
    const std::size_t left = png.size() - i;
    // Each byte goes through an unsigned type, as a plain char of 0x80 or more could be
    // sign-extended over the rest of the chunk. Three bytes make four characters: 0x89 0x50 0x4E
    // gives "iVBO". A single byte left over gives two characters and "==", two bytes give three
    // and "=".
    std::uint32_t chunk = static_cast<std::uint8_t>(png[i]) << 16;
    if (left > 1) chunk |= static_cast<std::uint8_t>(png[i + 1]) << 8;
    if (left > 2) chunk |= static_cast<std::uint8_t>(png[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += left > 1 ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

std::size_t logoDotsFor(std::int64_t paperWidth, std::int64_t logoDots) {
  if (logoDots > 0) return static_cast<std::size_t>(logoDots);
  return static_cast<std::size_t>(lineWidthForPaper(paperWidth)) * 12;
}

Result<std::string> logoCommands(std::string_view png, std::size_t dots) {
  auto image = decodeLogo(png);
  if (!image) return fail(image.error());
  return rasterCommands(rasterizeLogo(*image, dots));
}

std::shared_ptr<const std::string> LogoCache::commands(std::string_view png, std::size_t dots) {
  // Held through decoding as well, so threads asking for the same new logo wait for one result
  // instead of each computing it.
  std::lock_guard lock(mu_);
  // The full bytes are compared, and a different logo drops the results for every width. Callers
  // still holding an earlier result keep it alive through their shared pointer.
  if (png != png_) {
    png_.assign(png);
    byDots_.clear();
  }
  auto [it, added] = byDots_.try_emplace(dots);
  if (added) {
    auto made = logoCommands(png, dots);
    // The entry already exists at this point, so a failure or an empty result stays as a null
    // pointer and later calls return it without decoding again.
    if (made && !made->empty()) it->second.commands = std::make_shared<const std::string>(std::move(*made));
  }
  return it->second.commands;
}

}  // namespace brivex::escpos
