// The road of one order, timed.
//
// EndToEnd: an order event written by the fake platform on loopback, read by the stream
// client, taken in by the processor, printed as a customer receipt on a loopback TCP
// printer. The queue task's tick is fired by hand the moment the order is queued, so the
// time reported is the pipeline's own work without the wait for the next 500 ms tick:
// (order event sent -> "order:received") + (tick -> last byte closed at the printer).
// Run without the print journal (argument 0: kept in memory) and with it on the disk
// (argument 1, in the configuration directory under the system's temporary directory),
// so the difference is the journal's cost; p50 and p99 of the per-order time are counters.
//
// Intake: events per second through the stream parser, the JSON decoding and the
// filter, with the log lines formatted but written nowhere.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <vector>

#include "common/logger.hpp"
#include "order/intake.hpp"
#include "order/processor.hpp"
#include "sse/line_parser.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_ticks.hpp"
#include "support/pipeline_fixture.hpp"
#include "support/printer_listener.hpp"

namespace {

using namespace brivex;
using namespace std::chrono_literals;

struct NullSink final : LogSink {
  void write(std::string_view) override {}
};

class QuietLog {
 public:
  QuietLog() { Logger::setSink(std::make_shared<NullSink>()); }
  ~QuietLog() { Logger::setSink(nullptr); }
};

void EndToEnd(benchmark::State& state) {
  QuietLog quiet;
  test::FakePlatform platform;
  test::ConfigStore config;
  test::PrinterListener printer;
  config.addPrinter(printer.printerID(), {"receipt"}, 80);
  if (!config.service->SaveApiConfig(platform.apiKey(), platform.businessId())) {
    state.SkipWithError("cannot store credentials");
    return;
  }
  printer::ServiceOptions printerOptions;
  printerOptions.Spooler.scan = []() -> Result<std::vector<printer::Printer>> {
    return std::vector<printer::Printer>{};
  };
  printer::Service printers(printerOptions);
  auto client = sse::NewClient(platform.baseURL());
  test::ManualTicks ticks;
  order::ProcessorOptions options;
  options.newTicker = ticks.factory();
  if (state.range(0) != 0) options.journalPath = config.dir.file(order::kJournalFileName);
  auto processor = order::NewProcessor(*client, printers, *config.service, options);
  processor->Start();
  if (!platform.waitForStreams(1, 10s)) {
    state.SkipWithError("stream not connected");
    return;
  }
  while (client->Status() != sse::ConnectionStatus::Connected) std::this_thread::sleep_for(1ms);

  auto waitFor = [&](const char* type) {
    while (auto e = processor->Events().receiveFor(5s)) {
      if (e->Type == type) return true;
    }
    return false;
  };

  double intakeTotal = 0, printTotal = 0;
  std::vector<double> samples;
  std::int64_t n = 0;
  for (auto _ : state) {
    ++n;
    std::string body = test::makeOrderJson("bench-" + std::to_string(n), n, "INPROGRESS", "Anna");
    std::string wrapper = R"({"type":"ORDER_STATUS","body":)" + body + "}";
    std::string frame = "event: order\ndata: " + wrapper + "\n\n";

    auto t0 = std::chrono::steady_clock::now();
    platform.sendRaw(frame);
    if (!waitFor("order:received")) {
      state.SkipWithError("order not received");
      break;
    }
    auto t1 = std::chrono::steady_clock::now();
    ticks.fire();
    if (!printer.waitForJobs(static_cast<std::size_t>(n), 5s)) {
      state.SkipWithError("receipt not printed");
      break;
    }
    auto t2 = std::chrono::steady_clock::now();
    waitFor("order:processed");

    double intake = std::chrono::duration<double>(t1 - t0).count();
    double print = std::chrono::duration<double>(t2 - t1).count();
    intakeTotal += intake;
    printTotal += print;
    state.SetIterationTime(intake + print);
    samples.push_back(intake + print);
  }
  if (n > 0) {
    state.counters["stream_to_queued_us"] = intakeTotal / double(n) * 1e6;
    state.counters["tick_to_printed_us"] = printTotal / double(n) * 1e6;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    state.counters["p50_us"] = at(0.50) * 1e6;
    state.counters["p99_us"] = at(0.99) * 1e6;
  }
  processor->Stop();
}
BENCHMARK(EndToEnd)->ArgName("journal")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

/// Stream text of `events` order events, each an ORDER_STATUS for `ordersPerEvent` orders.
std::string streamText(int events, int ordersPerEvent) {
  std::string text;
  for (int i = 0; i < events; ++i) {
    std::string body;
    if (ordersPerEvent == 1) {
      body = test::makeOrderJson("o" + std::to_string(i), i, "INPROGRESS", "Anna");
    } else {
      body = "[";
      for (int k = 0; k < ordersPerEvent; ++k) {
        body += (k ? "," : "") +
                test::makeOrderJson("o" + std::to_string(i * 100 + k), k, k % 2 ? "INPROGRESS" : "DONE", "Anna");
      }
      body += "]";
    }
    text += "event: order\ndata: {\"type\":\"ORDER_STATUS\",\"body\":" + body + "}\n\n";
  }
  return text;
}

void Intake(benchmark::State& state) {
  QuietLog quiet;
  const int ordersPerEvent = static_cast<int>(state.range(0));
  constexpr int kEvents = 100;
  const std::string text = streamText(kEvents, ordersPerEvent);
  std::size_t accepted = 0;
  auto queue = [&](order::Order o) {
    benchmark::DoNotOptimize(o);
    ++accepted;
  };
  sse::LineParser parser([&](std::string_view type, std::string_view data) {
    order::handleSSEEvent(sse::Event{std::string(type), std::string(data)}, queue);
  });
  for (auto _ : state) {
    // Fed in 4096-byte pieces, as the client reads the stream.
    for (std::size_t pos = 0; pos < text.size(); pos += 4096) {
      parser.feed(std::string_view(text).substr(pos, 4096));
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["orders_accepted"] = benchmark::Counter(double(accepted), benchmark::Counter::kIsRate);
}
BENCHMARK(Intake)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
