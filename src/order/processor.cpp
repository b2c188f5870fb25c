#include "order/processor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "order/intake.hpp"

namespace brivex::order {

/// One run: from a successful `Start` to the next `Stop`. Its tasks watch its own stop
/// signal only, so tasks of an ended run end at their next wait even when a newer run
/// has begun; the task slots keep them from working beside the newer run's tasks.
struct Processor::Run {
  std::stop_source stop;
  /// Tasks started and not yet ended; zero means the threads can be joined at once.
  std::atomic<int> tasksLeft{0};

  std::jthread eventThread;
  std::jthread queueThread;
  std::jthread scanThread;

  void joinAll() {
    for (auto* t : {&eventThread, &queueThread, &scanThread}) {
      if (t->joinable()) t->join();
    }
  }
};

TickWait startPacer(std::chrono::nanoseconds interval, const Clock& clock) {
  auto last = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [interval, last, &clock](std::stop_token stop) {
    if (*last) {
      const auto due = **last + interval;
      const auto current = clock.now();
      if (current < due && !clock.sleepFor(due - current, stop)) return false;
    }
    if (stop.stop_requested()) return false;
    // The start counts from when it really happens: a late wake-up only widens the gap.
    *last = clock.now();
    return true;
  };
}

ProcessorEvent outcomeEvent(const std::string& orderId, const PassOutcome& outcome) {
  if (!outcome.failure.empty()) return ProcessorEvent{kEventOrderFailed, orderId, false, outcome.failure, {}};
  if (outcome.failed.empty() || !outcome.printed.empty()) {
    // A partly failed order is still processed, but says which prints are missing.
    return ProcessorEvent{kEventOrderProcessed,
                          orderId,
                          true,
                          strprintf("Printed to %d printers", static_cast<int>(outcome.printed.size())),
                          outcome.printed,
                          outcome.failed};
  }
  return ProcessorEvent{kEventOrderFailed, orderId, false, "All prints failed", outcome.failed};
}

Processor::Processor(sse::Client& sseClient, printer::Service& printerService, config::Service& configService,
                     ProcessorOptions options)
    : sseClient_(sseClient),
      printerService_(printerService),
      configService_(configService),
      options_(std::move(options)),
      printPass_(printerService, configService, options_.router),
      tick_(options_.newTicker()) {
  OrderStoreOptions storeOptions = options_.journal;
  storeOptions.clock = options_.clock;
  storeOptions.onWriteError = [this](const Error& error) {
    emitEvent(ProcessorEvent{kEventJournalError, "", false, error.message(), {}});
  };
  storeOptions.onWriteRecovered = [this] { emitEvent(ProcessorEvent{kEventJournalOk, "", true, "", {}}); };
  // What the last process left: orders it queued within the window stay duplicates, and
  // passes it did not finish are queued again, their completed prints left out.
  store_ = std::make_unique<OrderStore>(options_.journalPath, std::move(storeOptions));
  for (const auto& order : store_->queuedOrders()) {
    logPrintf("Order %lld queued again from the journal", static_cast<long long>(order.OrderNum));
  }
}

Processor::~Processor() {
  Shutdown();
  shutdown_.request_stop();
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mu_);
    runs.swap(runs_);
  }
  for (auto& run : runs) run->joinAll();
}

std::unique_ptr<Processor> NewProcessor(sse::Client& sseClient, printer::Service& printerService,
                                        config::Service& configService, ProcessorOptions options) {
  return std::make_unique<Processor>(sseClient, printerService, configService, std::move(options));
}

void Processor::reapFinishedRunsUnsafe() {
  std::erase_if(runs_, [](const std::shared_ptr<Run>& run) {
    if (run->tasksLeft.load() != 0) return false;
    run->joinAll();
    return true;
  });
}

void Processor::Start() {
  auto run = std::make_shared<Run>();
  {
    std::lock_guard lock(mu_);
    if (isRunning_ || shuttingDown_) return;
    isRunning_ = true;
    current_ = run;
  }

  auto api = configService_.LoadApiConfig();
  if (!api || !api->has_value()) {
    logPrintf("No API config found, cannot start order processing");
    std::lock_guard lock(mu_);
    if (current_ == run) {
      isRunning_ = false;
      current_.reset();
    }
    return;
  }

  if (auto configs = configService_.GetActivePrinterConfigs()) {
    logPrintf("Initializing %d active printers from saved config", static_cast<int>(configs->size()));
    for (const auto& config : *configs) printerService_.InitFromConfig(config.PrinterID, config.FriendlyName);
  }

  // The rest happens under the run-state lock, so that a Stop that came in meanwhile is
  // honoured and a Stop that comes now finds the run whole. Lock order as in Stop: this
  // lock, then the stream client's.
  std::lock_guard lock(mu_);
  if (current_ != run) return;
  reapFinishedRunsUnsafe();

  run->tasksLeft.fetch_add(1);
  run->scanThread = std::jthread([this, run] {
    if (auto found = printerService_.ScanLocalPrinters()) {
      logPrintf("Background scan found %d local printers", static_cast<int>(found->size()));
    }
    run->tasksLeft.fetch_sub(1);
  });
  runs_.push_back(run);

  if (auto connected = sseClient_.Connect((*api)->ApiKey, (*api)->BusinessID); !connected) {
    logPrintf("Failed to connect to SSE: %s", connected.error().message().c_str());
    isRunning_ = false;
    current_.reset();
    return;
  }

  run->tasksLeft.fetch_add(2);
  run->eventThread = std::jthread([this, run] {
    eventLoop(run);
    run->tasksLeft.fetch_sub(1);
  });
  run->queueThread = std::jthread([this, run] {
    processQueueLoop(run);
    run->tasksLeft.fetch_sub(1);
  });
  logPrintf("Order processor started");
}

void Processor::Stop() {
  std::lock_guard lock(mu_);
  if (!isRunning_) return;
  isRunning_ = false;
  if (current_) current_->stop.request_stop();
  current_.reset();
  sseClient_.Disconnect();
  logPrintf("Order processor stopped");
}

void Processor::Shutdown() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
  }
  Stop();
}

bool Processor::acquireSlot(bool Processor::*slot, std::stop_token stop) {
  std::unique_lock lock(slotsMu_);
  slotsChanged_.wait(lock, stop, [&] { return !(this->*slot); });
  if (this->*slot || stop.stop_requested()) return false;
  this->*slot = true;
  return true;
}

void Processor::releaseSlot(bool Processor::*slot) {
  {
    std::lock_guard lock(slotsMu_);
    this->*slot = false;
  }
  slotsChanged_.notify_all();
}

std::map<std::string, boost::json::value> Processor::GetStatus() const {
  bool running;
  {
    std::lock_guard lock(mu_);
    running = isRunning_;
  }
  const std::size_t length = store_->queueLength();
  std::map<std::string, boost::json::value> status;
  status["isConnected"] = sseClient_.IsConnected();
  status["isProcessing"] = running;
  status["queueLength"] = static_cast<std::int64_t>(length);
  status["connectionStatus"] = toString(sseClient_.Status());
  return status;
}

std::vector<Order> Processor::GetQueue() const { return store_->queuedOrders(); }

void Processor::ClearQueue() { store_->clearQueue(); }

Result<void> Processor::Reprint(const std::string& id, const std::string& printerId, const std::string& purpose) {
  auto pass = store_->reprint(id, printerId, purpose, [this, &id](const OrderPass& queued) {
    logPrintf("Order %lld (ID: %s) queued for reprinting", static_cast<long long>(queued.order.OrderNum), id.c_str());
    announceQueued(queued);
  });
  if (!pass) return fail(pass.error());
  return {};
}

std::vector<OrderSummary> Processor::GetOrders() const { return store_->list(kOrdersListLimit); }

JournalHealth Processor::GetJournalHealth() const { return store_->health(); }

void Processor::eventLoop(const std::shared_ptr<Run>& run) {
  const std::stop_token stop = run->stop.get_token();
  // The reader of an earlier run may still be handling an event: one reader at a time.
  if (!acquireSlot(&Processor::readerActive_, stop)) return;
  while (!stop.stop_requested()) {
    // Sleeps until a status change, an event or the stop: an idle stream costs no wake-up.
    auto next = receiveEither(sseClient_.StatusChanges(), sseClient_.Events(), stop);
    if (next.index() == 1) {
      emitEvent(ProcessorEvent{kEventSseStatus, "", false, std::string(sse::toString(std::get<1>(next))), {}});
    } else if (next.index() == 2) {
      // An event taken off the queue is always handled, even when the stop came
      // meanwhile: it is queued for the next run rather than lost.
      handleSSEEvent(std::get<2>(next));
    }
  }
  releaseSlot(&Processor::readerActive_);
}

void Processor::processQueueLoop(const std::shared_ptr<Run>& run) {
  const std::stop_token stop = run->stop.get_token();
  // An order of an earlier run may still be printing (its retries included), however
  // many runs began and ended since: never two prints at once.
  if (!acquireSlot(&Processor::printerActive_, stop)) return;
  for (;;) {
    // No timer while the queue is empty: the task sleeps until an order is queued.
    if (!store_->waitForQueued(stop) || stop.stop_requested()) break;
    if (!tick_(stop)) break;
    processNextOrder();
  }
  releaseSlot(&Processor::printerActive_);
}

void Processor::handleSSEEvent(const sse::Event& event) {
  order::handleSSEEvent(event, [this](const Order& order) { queueOrder(order); });
}

void Processor::queueOrder(const Order& order) {
  // On the disk before it counts as queued: from here a crash cannot lose it.
  switch (store_->admit(order, [this](const OrderPass& pass) { announceQueued(pass); })) {
    case Admission::queued:
      break;
    case Admission::recentDuplicate:
      logPrintf("Order %lld (ID: %s) already queued/processed within last %s, skipping duplicate",
                static_cast<long long>(order.OrderNum), order.ID.c_str(),
                formatDuration(std::chrono::nanoseconds(orderDedupeWindow).count()).c_str());
      break;
    case Admission::stillQueued:
      // An order still waiting prints anyway; announced again after the window (a restart
      // that took longer), it must not print twice.
      logPrintf("Order %lld (ID: %s) is still queued, skipping duplicate", static_cast<long long>(order.OrderNum),
                order.ID.c_str());
      break;
  }
}

void Processor::announceQueued(const OrderPass& pass) {
  // The queue task may take the pass the moment the store's lock is let go: the
  // announcement goes out under it so that "order:received" and its log line always
  // come before anything the print reports. Both are leaves that never block.
  emitEvent(ProcessorEvent{kEventOrderReceived, pass.order.ID, false, "", {}});
  logPrintf("Order %lld queued for processing", static_cast<long long>(pass.order.OrderNum));
}

void Processor::processNextOrder() {
  auto next = store_->takeNext();
  if (!next) return;
  auto outcome = printPass_.print(*next, shutdown_.get_token(),
                                  [&](const PrintJob& job, bool ok, int attempts, const std::string& error) {
                                    store_->printed(*next, job, ok, attempts, error);
                                  });
  // A pass cut short by the process ending stays open in the journal: the next start
  // makes its remaining prints, and nobody is told it failed.
  if (outcome.interrupted) return;
  // Whoever hears of the outcome and asks for the order's state finds it finished.
  store_->finished(*next, outcome.failure);
  emitEvent(outcomeEvent(next->order.ID, outcome));
}

void Processor::emitEvent(ProcessorEvent event) {
  std::string type = event.Type;
  if (!events_.trySend(std::move(event))) logPrintf("Event channel full, dropping event: %s", type.c_str());
}

}  // namespace brivex::order
