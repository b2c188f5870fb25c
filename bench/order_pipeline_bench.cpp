// The road of one order, timed.
//
// EndToEnd: an order event written by the fake platform on loopback, read by the stream
// client, taken in by the processor, printed as a customer receipt on a loopback TCP
// printer: the time from writing the event to the printer holding the whole job (the
// agent closed its sending side after the last byte). The agent is idle before every
// order: the pacer's clock is moved on by the 500 ms that separate two starts, so each
// order may start at once, as the first ticket after a quiet spell does. Reports the
// median, the 99th percentile and the worst case. Run without the print journal
// (journal:0, kept in memory) and with it on the disk (journal:1, in the configuration
// directory under the system's temporary directory): the difference is the journal's cost.
//
// Intake: events per second through the stream parser, the JSON decoding and the
// filter, with the log lines formatted but written nowhere.
//
// Burst: 1000 distinct orders announced in one write, as a platform sends its backlog
// after an outage (ten times the stream client's event queue). intake_s is the time from
// the write until all 1000 are queued (each on the disk with journal:1), with printing
// held back; print_s the time to print them all afterwards on a loopback TCP printer
// without the 500 ms pacing. Fails when any order is missing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>

#include "common/logger.hpp"
#include "order/intake.hpp"
#include "order/processor.hpp"
#include "sse/line_parser.hpp"
#include "support/fake_platform.hpp"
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

/// The fake platform, one loopback TCP printer for `purpose`, and a processor with its
/// stream connected; the journal on the disk when `journal`, else in memory.
struct Pipeline {
  Pipeline(const char* purpose, test::PrinterListener::Options printerOptions, order::ProcessorOptions options,
           bool journal)
      : printer(printerOptions) {
    config.addPrinter(printer.printerID(), {purpose}, 80);
    printer::ServiceOptions serviceOptions;
    serviceOptions.Spooler.scan = []() -> Result<std::vector<printer::Printer>> {
      return std::vector<printer::Printer>{};
    };
    printers = std::make_unique<printer::Service>(serviceOptions);
    client = sse::NewClient(platform.baseURL());
    if (journal) options.journalPath = config.dir.file(order::kJournalFileName);
    processor = order::NewProcessor(*client, *printers, *config.service, std::move(options));
  }

  /// Stores the credentials and starts; false (with the reason given to `state`) on failure.
  bool start(benchmark::State& state) {
    if (!config.service->SaveApiConfig(platform.apiKey(), platform.businessId())) {
      state.SkipWithError("cannot store credentials");
      return false;
    }
    processor->Start();
    if (!platform.waitForStreams(1, 10s)) {
      state.SkipWithError("stream not connected");
      return false;
    }
    while (client->Status() != sse::ConnectionStatus::Connected) std::this_thread::sleep_for(1ms);
    return true;
  }

  test::FakePlatform platform;
  test::ConfigStore config;
  test::PrinterListener printer;
  std::unique_ptr<printer::Service> printers;
  std::unique_ptr<sse::Client> client;
  std::unique_ptr<order::Processor> processor;
};

void EndToEnd(benchmark::State& state) {
  QuietLog quiet;
  // The production pacer on a clock that the loop moves past each interval.
  struct IdleClock final : Clock {
    std::atomic<std::int64_t> idleFor{0};
    std::chrono::steady_clock::time_point now() const override {
      return std::chrono::steady_clock::now() + std::chrono::nanoseconds(idleFor.load());
    }
    std::chrono::system_clock::time_point wallNow() const override { return systemClock().wallNow(); }
    bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const override {
      return systemClock().sleepFor(d, std::move(stop));
    }
  };
  auto clock = std::make_shared<IdleClock>();
  auto idleFor = std::shared_ptr<std::atomic<std::int64_t>>(clock, &clock->idleFor);
  order::ProcessorOptions options;
  options.newTicker = [clock] { return order::startPacer(std::chrono::milliseconds(500), *clock); };
  Pipeline pipeline("receipt", {}, std::move(options), state.range(0) != 0);
  if (!pipeline.start(state)) return;
  auto& platform = pipeline.platform;
  auto& printer = pipeline.printer;
  auto& processor = pipeline.processor;

  auto waitFor = [&](const char* type) {
    while (auto e = processor->Events().receiveFor(5s)) {
      if (e->Type == type) return true;
    }
    return false;
  };

  std::vector<double> samples;
  std::int64_t n = 0;
  for (auto _ : state) {
    ++n;
    std::string body = test::makeOrderJson("bench-" + std::to_string(n), n, "INPROGRESS", "Anna");
    std::string wrapper = R"({"type":"ORDER_STATUS","body":)" + body + "}";
    std::string frame = "event: order\ndata: " + wrapper + "\n\n";
    *idleFor += std::chrono::nanoseconds(500ms).count();

    auto t0 = std::chrono::steady_clock::now();
    platform.sendRaw(frame);
    if (!printer.waitForJobs(static_cast<std::size_t>(n), 5s)) {
      state.SkipWithError("receipt not printed");
      break;
    }
    auto t1 = std::chrono::steady_clock::now();
    // Not timed: the processor reports and goes back to sleep before the next order.
    if (!waitFor("order:processed")) {
      state.SkipWithError("order not reported");
      break;
    }
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    samples.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * double(samples.size() - 1))] * 1e6; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back() * 1e6;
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

void Burst(benchmark::State& state) {
  QuietLog quiet;
  constexpr int kOrders = 1000;
  for (auto _ : state) {
    // Printing waits until the whole burst is queued, then goes without pacing.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    order::ProcessorOptions options;
    options.newTicker = [gate] {
      return [gate](std::stop_token stop) {
        while (!gate->load() && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return !stop.stop_requested();
      };
    };
    Pipeline pipeline("staff", {.keepBytes = false}, std::move(options), state.range(0) != 0);
    if (!pipeline.start(state)) return;
    auto& platform = pipeline.platform;
    auto& printer = pipeline.printer;
    auto& processor = pipeline.processor;
    std::string text;
    for (int n = 1; n <= kOrders; ++n) {
      text += "event: order\ndata: {\"type\":\"ORDER_STATUS\",\"body\":" +
              test::makeOrderJson("burst-" + std::to_string(n), n, "INPROGRESS", "Anna") + "}\n\n";
    }
    const auto t0 = std::chrono::steady_clock::now();
    platform.sendRaw(std::move(text));
    // The printing task waits at the gate with the first order still queued.
    const auto deadline = t0 + 120s;
    while (processor->GetQueue().size() < kOrders && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200us);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (processor->GetQueue().size() < kOrders) {
      state.SkipWithError("not every order was queued");
      break;
    }
    gate->store(true);
    if (!printer.waitForJobs(kOrders, 300s)) {
      state.SkipWithError("not every order was printed");
      break;
    }
    const auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.counters["intake_s"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["print_s"] = std::chrono::duration<double>(t2 - t1).count();
    state.counters["printed"] = static_cast<double>(printer.jobs().size());
    processor->Stop();
  }
}
BENCHMARK(Burst)->ArgName("journal")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
