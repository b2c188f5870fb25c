// Stream parsing alone: bytes per second through the line parser, for small events and
// for large ones spread over many data lines.
#include <benchmark/benchmark.h>

#include <string>

#include "sse/line_parser.hpp"

namespace {

void LineParser(benchmark::State& state) {
  const std::size_t dataBytes = static_cast<std::size_t>(state.range(0));
  std::string text;
  std::size_t events = 0;
  while (text.size() < (1 << 20)) {
    text += "event: order\n";
    for (std::size_t done = 0; done < dataBytes; done += 200) text += "data: " + std::string(200, 'x') + "\r\n";
    text += "\n";
    ++events;
  }
  std::size_t seen = 0;
  brivex::sse::LineParser parser([&](std::string_view, std::string_view data) { seen += data.size(); });
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < text.size(); pos += 4096) parser.feed(std::string_view(text).substr(pos, 4096));
  }
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events));
}
BENCHMARK(LineParser)->Arg(200)->Arg(4000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
