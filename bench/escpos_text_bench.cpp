// Cost of the text clean-up every printed character goes through: plain ASCII
// (one scan) against accented text (normalisation).

#include <benchmark/benchmark.h>

#include <string>

#include "escpos/encoder.hpp"

namespace {

void runText(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    brivex::escpos::Encoder e;
    e.Text(text);
    benchmark::DoNotOptimize(e.Encode().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TextAscii(benchmark::State& state) { runText(state, "2x Smash Burger Deluxe with fries"); }
BENCHMARK(BM_TextAscii);

void BM_TextAccented(benchmark::State& state) { runText(state, "2x Cr\u00e8me Br\u00fbl\u00e9e au caf\u00e9"); }
BENCHMARK(BM_TextAccented);

}  // namespace

BENCHMARK_MAIN();
