// How long a network scan takes and what a large TCP job costs, against printers on
// loopback. A scan probes all 254 hosts at once, so hosts that never answer cost the
// probe time-out once, however many there are.
//
//   printer_network_bench --benchmark_counters_tabular=true
// Peak memory: the "peak_rss_kb" counter (getrusage), or run under /usr/bin/time -v.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/logger.hpp"
#include "printer/printer_service.hpp"
#include "support/printer_listener.hpp"

namespace {

using brivex::printer::Service;
using brivex::printer::ServiceOptions;
using brivex::test::PrinterListener;

struct NullSink final : brivex::LogSink {
  void write(std::string_view) override {}
};

double peakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

/// `answering` recording printers and `hanging` hosts that never complete a connect,
/// on distinct 127.0.0.x addresses sharing one port.
struct LoopbackNet {
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<PrinterListener>> hosts;

  LoopbackNet(int answering, int hanging) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      hosts.clear();
      bool ok = true;
      for (int i = 0; i < answering + hanging && ok; ++i) {
        PrinterListener::Options o;
        o.mode = i < answering ? PrinterListener::Mode::Record : PrinterListener::Mode::Unresponsive;
        o.address = "127.0.0." + std::to_string(10 + i);
        o.port = port;
        auto l = PrinterListener::tryOpen(o);
        if (!l) {
          ok = false;
          break;
        }
        if (i == 0) port = l->port();
        hosts.push_back(std::move(l));
      }
      if (ok) return;
      port = 0;
    }
    throw std::runtime_error("cannot bind the loopback hosts");
  }
};

void BM_ScanLoopbackSubnet(benchmark::State& state) {
  brivex::Logger::setSink(std::make_shared<NullSink>());
  const int hanging = static_cast<int>(state.range(0));
  LoopbackNet net(3, hanging);
  ServiceOptions o;  // production probe time-out: 500 ms
  o.ScanPort = net.port;
  Service service(o);
  std::size_t found = 0;
  for (auto _ : state) {
    auto printers = service.ScanNetworkPrinters("127.0.0");
    found = printers->size();
    benchmark::DoNotOptimize(printers);
  }
  if (found != 3) state.SkipWithError("the scan did not find the three printers");
  state.counters["hanging_hosts"] = hanging;
  state.counters["found"] = static_cast<double>(found);
  state.counters["peak_rss_kb"] = peakRssKb();
  brivex::Logger::setSink(nullptr);
}
BENCHMARK(BM_ScanLoopbackSubnet)
    ->Arg(0)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PrintRawTcp(benchmark::State& state) {
  brivex::Logger::setSink(std::make_shared<NullSink>());
  PrinterListener::Options lo;
  lo.keepBytes = false;
  PrinterListener printer(lo);
  Service service;
  const std::string job(static_cast<std::size_t>(state.range(0)), '\x1b');
  const std::string id = printer.printerID();
  for (auto _ : state) {
    if (!service.PrintRaw(id, job)) state.SkipWithError("print failed");
  }
  printer.waitForJobs(static_cast<std::size_t>(state.iterations()), std::chrono::seconds(30));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.counters["received_mb"] = static_cast<double>(printer.bytesReceived()) / (1 << 20);
  state.counters["peak_rss_kb"] = peakRssKb();
  brivex::Logger::setSink(nullptr);
}
BENCHMARK(BM_PrintRawTcp)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
