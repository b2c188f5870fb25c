// Cost of the text clean-up every printed character goes through: plain ASCII
// (one scan) against accented text (normalisation), and the per-character chain of a
// printer set to a character table or to "auto".

#include <benchmark/benchmark.h>

#include <string>

#include "escpos/encoder.hpp"

namespace {

void runText(benchmark::State& state, const std::string& text,
             const brivex::escpos::CharacterSettings& characters = {}) {
  for (auto _ : state) {
    brivex::escpos::Encoder e(characters);
    e.Text(text);
    benchmark::DoNotOptimize(e.Encode().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TextAscii(benchmark::State& state) { runText(state, "2x Smash Burger Deluxe with fries"); }
BENCHMARK(BM_TextAscii);

void BM_TextAccented(benchmark::State& state) { runText(state, "2x Cr\u00e8me Br\u00fbl\u00e9e au caf\u00e9"); }
BENCHMARK(BM_TextAccented);

// Names and a price: every letter in CP858, and in "auto" one switch to CP852 and back.
const std::string kNordicAndPolish = "S\u00f8ren \u00c6r\u00f8sk\u00f8bing \u0141\u00f3d\u017a 5,00 \u20ac";

void BM_TextTableCp858(benchmark::State& state) {
  runText(
      state, kNordicAndPolish,
      {brivex::escpos::CharacterMode::Table, brivex::escpos::CodePage::Cp858, brivex::escpos::PrinterFamily::Epson});
}
BENCHMARK(BM_TextTableCp858);

void BM_TextAuto(benchmark::State& state) {
  runText(state, kNordicAndPolish,
          {brivex::escpos::CharacterMode::Auto, brivex::escpos::CodePage::Cp437, brivex::escpos::PrinterFamily::Epson});
}
BENCHMARK(BM_TextAuto);

}  // namespace

BENCHMARK_MAIN();
