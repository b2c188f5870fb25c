#include "escpos/png_decode.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// stb_image grows its inflate buffer as the compressed data asks: a small file can claim
// gigabytes. Every allocation it makes goes through these, refused past a bound that a
// genuine image of the largest size never needs (16-bit RGBA rows with their filter bytes,
// twice over for the conversion).
std::size_t allocationLimit = 0;

void* cappedMalloc(std::size_t size) { return size > allocationLimit ? nullptr : std::malloc(size); }
void* cappedRealloc(void* p, std::size_t size) { return size > allocationLimit ? nullptr : std::realloc(p, size); }

}  // namespace

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_THREAD_LOCALS
#define STBI_MAX_DIMENSIONS 2048
#define STBI_MALLOC(size) cappedMalloc(size)
#define STBI_REALLOC(p, size) cappedRealloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBIW_MALLOC(size) std::malloc(size)
#define STBIW_REALLOC(p, size) std::realloc(p, size)
#define STBIW_FREE(p) std::free(p)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include <mutex>

namespace brivex::escpos {

namespace {
// stb keeps its failure reason in a global: one decode at a time.
std::mutex decodeMu;

// `png` without its empty IDAT chunks, when it has any. They are legal but carry
// nothing, and stb_image copies them from a buffer it has not allocated yet.
std::string_view withoutEmptyData(std::string_view png, std::string& copy) {
  // Walks the chunks (length, type, data, CRC), the last one possibly cut short.
  auto walk = [&](auto&& visit) {
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
      const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
      const std::size_t span = std::min(png.size() - at, n + 12);
      visit(png.substr(at, span), n == 0 && png.substr(at + 4, 4) == "IDAT");
      at += span;
    }
    return at;
  };
  bool empty = false;
  walk([&](std::string_view, bool emptyData) { empty = empty || emptyData; });
  if (!empty) return png;
  copy.assign(png.substr(0, 8));
  const std::size_t end = walk([&](std::string_view chunk, bool emptyData) {
    if (!emptyData) copy.append(chunk);
  });
  copy.append(png.substr(end));
  return copy;
}

}  // namespace

bool decodePng(std::string_view png, std::uint32_t maxSide, RgbaImage& out, std::string& why) {
  std::string copy;
  if (png.size() > 8) png = withoutEmptyData(png, copy);
  std::lock_guard lock(decodeMu);
  const std::size_t side = maxSide;
  allocationLimit = (side * 8 + 1) * side * 2 + 4096;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &width, &height, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    why = reason ? reason : "cannot decode";
    return false;
  }
  out.width = static_cast<std::size_t>(width);
  out.height = static_cast<std::size_t>(height);
  out.rgba.assign(pixels, pixels + out.width * out.height * 4);
  stbi_image_free(pixels);
  return true;
}

std::string encodePng(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height, int channels) {
  std::string out;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  stbi_write_png_to_func(append, &out, static_cast<int>(width), static_cast<int>(height), channels, pixels.data(),
                         static_cast<int>(width) * channels);
  return out;
}

}  // namespace brivex::escpos
