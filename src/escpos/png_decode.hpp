#pragma once
// The one place PNG files are decoded (stb_image, PNG only).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivex::escpos {

/// A decoded image: 8-bit RGBA, row by row.
struct RgbaImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgba;
};

/// Decodes `png`; false with `why` set when it is damaged or truncated, or when decoding
/// it would take more memory than an image of `maxSide`×`maxSide` pixels needs.
bool decodePng(std::string_view png, std::uint32_t maxSide, RgbaImage& out, std::string& why);

/// `pixels` (`channels` bytes a pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA;
/// `width`×`height`) as an 8-bit PNG.
std::string encodePng(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height, int channels = 1);

}  // namespace brivex::escpos
