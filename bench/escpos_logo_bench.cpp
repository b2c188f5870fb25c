// The logo's cost: decoding and converting a 1000×400 px logo (a photo-like one, which is
// dithered, and line art, which is thresholded) at 80 mm, and the render of a ticket
// with the logo already cached against the same ticket without it. The logo's bytes
// are reported, to weigh the render's extra time against their transfer time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "escpos/document.hpp"
#include "escpos/logo.hpp"
#include "escpos/png_decode.hpp"

namespace {

using namespace brivex::escpos;

// 1000×400 RGBA: a soft radial shade with a transparent border (a photo-like logo),
// or black letters-like bars on white (line art).
std::string logoPng(bool photo) {
  const std::size_t w = 1000, h = 400;
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(y * w + x) * 4];
      if (photo) {
        const double d = std::hypot(static_cast<double>(x) - 500.0, (static_cast<double>(y) - 200.0) * 2.5) / 540.0;
        const auto v =
            static_cast<std::uint8_t>(std::min(255.0, 255.0 * d + static_cast<double>((x * 7 + y * 13) % 23)));
        p[0] = v;
        p[1] = static_cast<std::uint8_t>(v / 2 + 60);
        p[2] = static_cast<std::uint8_t>(255 - v);
        p[3] = x < 20 || x >= w - 20 ? 0 : 255;
      } else {
        const bool ink = (x / 40) % 3 != 2 && y > 60 && y < 340 && ((y / 20) % 4 != 0 || (x / 40) % 3 == 0);
        p[0] = p[1] = p[2] = ink ? 0 : 255;
        p[3] = 255;
      }
    }
  }
  return encodePng(px, w, h, 4);
}

void BM_LogoDecodeAndConvert(benchmark::State& state) {
  const bool photo = state.range(0) != 0;
  const std::string png = logoPng(photo);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto commands = logoCommands(png, 576);
    bytes = commands->size();
    benchmark::DoNotOptimize(commands);
  }
  state.SetLabel(photo ? "photo-like, dithered" : "line art, thresholded");
  state.counters["png_bytes"] = static_cast<double>(png.size());
  state.counters["raster_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LogoDecodeAndConvert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

std::vector<PrintData> ticket() {
  std::vector<PrintData> doc;
  doc.push_back({"text", "Order #1042", {{"fontSize", "24px"}, {"textAlign", "center"}}, {}});
  for (int i = 0; i < 20; ++i) {
    doc.push_back(
        {"row", "", {}, {{"2x Crème brûlée " + std::to_string(i), 80, "", true}, {"13.00 EUR", 0, "", true}}});
    doc.push_back({"text", "   Extra Käse 1.00 EUR", {{"fontSize", "14px"}}, {}});
  }
  doc.push_back({"text", "TOTAL: 260.00 EUR", {{"fontWeight", "bold"}, {"textAlign", "right"}}, {}});
  doc.push_back({"text", "Thank you!", {{"textAlign", "center"}}, {}});
  return doc;
}

// One ticket's render as the print pass makes it: the cache asked for the stored logo's
// commands (the logo file's bytes compared with the cached one), then the document.
void BM_FirstTicketRender(benchmark::State& state) {
  const bool withLogo = state.range(0) != 0;
  const std::string png = logoPng(true);
  LogoCache cache;
  cache.commands(png, 576);  // cached by an earlier ticket or the preview
  const auto doc = ticket();
  auto characters = characterSettingsFrom("cp858", "epson");
  std::size_t bytes = 0;
  for (auto _ : state) {
    RenderOptions options{*characters, false, withLogo ? cache.commands(png, 576) : nullptr};
    std::string job = FromDataArray(doc, options);
    bytes = job.size();
    benchmark::DoNotOptimize(job);
  }
  state.SetLabel(withLogo ? "with the cached logo" : "without a logo");
  state.counters["job_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstTicketRender)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
