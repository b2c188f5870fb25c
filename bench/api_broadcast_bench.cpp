// Live-channel broadcast: the time from a processor event to its arrival at every one of
// 200 connected WebSocket clients, through the real server on loopback.
//
// Also a helper mode for scripts/bench: `api_broadcast_bench --hold-ws=<port>:<count>`
// connects <count> clients to an agent on 127.0.0.1:<port>, prints "ready" and keeps them
// open (reading) until standard input closes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/web_ui.hpp"
#include "api/server.hpp"
#include "common/logger.hpp"
#include "config/config_service.hpp"
#include "order/processor.hpp"
#include "printer/printer_service.hpp"
#include "sse/client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace brivex;

// Drops every log line, so that writing logs out does not weigh on the measured time.
struct QuietLog final : LogSink {
  void write(std::string_view) override {}
};

// Clients that read forever and count what they receive.
class ClientSwarm {
 public:
  // Connects and handshakes the clients one after another, blocking; a refused connection throws
  // before any thread exists. Both containers are complete before the first read starts, so the
  // handlers can index them without a lock.
  ClientSwarm(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc_);
      ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      ws->handshake("127.0.0.1:" + std::to_string(port), "/ws");
      clients_.push_back(std::move(ws));
      buffers_.emplace_back();
    }
    // The first reads must be queued before the threads start: `run()` returns at once when the
    // context has no work.
    for (std::size_t i = 0; i < clients_.size(); ++i) readNext(i);
    for (int t = 0; t < 2; ++t) threads_.emplace_back([this] { ioc_.run(); });
  }
  // Closing a socket ends its pending read with an error, and `readNext` then queues no further
  // one. Once every chain has ended, `run()` is out of work and returns, which lets the joins
  // finish. The posted handlers refer to elements of `clients_`, which outlive the joins.
  ~ClientSwarm() {
    for (auto& c : clients_) {
      asio::post(ioc_, [&c] {
        boost::system::error_code ec;
        c->next_layer().close(ec);
      });
    }
    for (auto& t : threads_) t.join();
  }

  /// Waits until `total` messages arrived in all.
  void waitFor(std::uint64_t total) {
    // `total` counts from the swarm's construction, over all clients together, not from this call.
    // There is no time-out, so a message that never comes blocks the caller for good.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return received_ >= total; });
  }
  std::uint64_t received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // Keeps one read outstanding per client: the handler counts the message, then starts the next
  // read itself. An error ends that client's chain without counting anything.
  void readNext(std::size_t i) {
    clients_[i]->async_read(buffers_[i], [this, i](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      // Beast appends to the buffer, so without this each message would pile up behind the earlier
      // ones.
      buffers_[i].consume(buffers_[i].size());
      {
        // The lock ends before the notification, so a woken `waitFor` does not run straight into a
        // held mutex.
        std::lock_guard lock(mu_);
        ++received_;
      }
      cv_.notify_all();
      readNext(i);
    });
  }

  asio::io_context ioc_;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> clients_;
  std::deque<beast::flat_buffer> buffers_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t received_ = 0;
};

// Member order matters: the processor is built on the stream, printers and store, and is declared
// after them so that it is destroyed first.
struct Agent {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivex-bench-" + std::to_string(std::random_device{}()));
  std::unique_ptr<config::Service> store;
  std::unique_ptr<sse::Client> stream = sse::NewClient("http://127.0.0.1:9");
  std::unique_ptr<printer::Service> printers = std::make_unique<printer::Service>();
  std::unique_ptr<order::Processor> processor;
  std::unique_ptr<api::Server> server;
  std::thread thread;
  std::uint16_t port = 0;

  Agent() {
    store = std::move(*config::Service::NewService(dir.string()));
    processor = order::NewProcessor(*stream, *printers, *store);
    api::ServerConfig cfg;
    // Port 0 lets the system pick a free port; `WaitListening` below reports which one.
    cfg.Port = 0;
    cfg.WebFS = &agent::embeddedWebFS();
    cfg.ConfigService = store.get();
    cfg.SSEClient = stream.get();
    cfg.PrinterService = printers.get();
    cfg.OrderProcessor = processor.get();
    cfg.Version = "bench";
    server = api::Server::NewServer(cfg);
    thread = std::thread([this] { (void)server->Start(); });
    port = server->WaitListening(std::chrono::seconds(10));
  }
  ~Agent() {
    // `Start` runs on `thread`, so the server is told to stop before the join, and is destroyed
    // only after it, while the objects `cfg` pointed to still exist.
    server->Shutdown();
    thread.join();
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_BroadcastTo200Clients(benchmark::State& state) {
  Logger::setSink(std::make_shared<QuietLog>());
  const int clients = static_cast<int>(state.range(0));
  Agent agent;
  ClientSwarm swarm(agent.port, clients);
  // Everyone has the first status message before timing starts.
  swarm.waitFor(static_cast<std::uint64_t>(clients));
  while (agent.server->WebSocketClients() < static_cast<std::size_t>(clients)) std::this_thread::yield();
  // The baseline is read rather than assumed, as a client may have received more than its first
  // message by now.
  std::uint64_t expected = swarm.received();
  order::ProcessorEvent event;
  event.Type = "order:processed";
  event.OrderID = "6650c0ffee0000000000abcd";
  event.Success = true;
  event.Message = "Printed to 2 printers";
  event.Printers = {"network_192.168.1.50_9100", "Kitchen"};
  for (auto _ : state) {
    // One event should bring one message to each client. With 200 clients and a baseline of 200,
    // the first iteration waits for 400 and the second for 600.
    expected += static_cast<std::uint64_t>(clients);
    while (!agent.processor->Events().trySend(event)) std::this_thread::yield();
    swarm.waitFor(expected);
  }
  state.counters["clients"] = clients;
}
BENCHMARK(BM_BroadcastTo200Clients)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Takes `<port>:<count>`: "8080:50" opens 50 clients to port 8080. A part that is not a number
// makes `std::stoi` throw.
int holdClients(const std::string& spec) {
  auto colon = spec.find(':');
  auto port = static_cast<std::uint16_t>(std::stoi(spec.substr(0, colon)));
  int count = std::stoi(spec.substr(colon + 1));
  ClientSwarm swarm(port, count);
  swarm.waitFor(static_cast<std::uint64_t>(count));
  // `std::endl` also flushes, so a script reading through a pipe sees the word at once.
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // `rfind` at position 0 tests for the prefix, whose 10 characters `substr` then drops. This
    // comes before `Initialize`, so the benchmark library never sees the helper's flag.
    if (arg.rfind("--hold-ws=", 0) == 0) return holdClients(arg.substr(10));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
