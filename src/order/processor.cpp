#include "order/processor.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "order/intake.hpp"

namespace brivex::order {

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
                          outcome.failed,
                          outcome.rerouted};
  }
  return ProcessorEvent{kEventOrderFailed, orderId, false, "All prints failed", outcome.failed, {}, outcome.rerouted};
}

Processor::Processor(sse::Client& sseClient, printer::Service& printerService, config::Service& configService,
                     ProcessorOptions options)
    : sseClient_(sseClient),
      printerService_(printerService),
      configService_(configService),
      options_(std::move(options)),
      printPass_(printerService, configService,
                 [this] {
                   PrintPassOptions pass = options_.router;
                   pass.clock = options_.clock;
                   return pass;
                 }()),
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
  for (const auto& held : store_->heldPrints()) {
    logPrintf("Order %s: the print for %s is held from the journal until that printer can print", held.orderId.c_str(),
              held.job.printerId.c_str());
  }
  // A printer that can print again may release a held print: the queue task looks.
  statusListener_ = printerService_.AddStatusListener([this](const printer::PrinterStatus&) { store_->wake(); });
  releaseHeld();
}

Processor::~Processor() {
  Shutdown();
  shutdown_.request_stop();
  for (auto* task : {&eventTask_, &queueTask_, &scanTask_}) task->join();
  printerService_.RemoveStatusListener(statusListener_);
  printerService_.SetHeldPrinters({});
}

std::unique_ptr<Processor> NewProcessor(sse::Client& sseClient, printer::Service& printerService,
                                        config::Service& configService, ProcessorOptions options) {
  return std::make_unique<Processor>(sseClient, printerService, configService, std::move(options));
}

void Processor::Start() {
  std::uint64_t start;
  {
    std::lock_guard lock(mu_);
    if (isRunning_ || shuttingDown_) return;
    isRunning_ = true;
    start = ++starts_;
  }

  auto api = configService_.LoadApiConfig();
  if (!api || !api->has_value()) {
    logPrintf("No API config found, cannot start order processing");
    std::lock_guard lock(mu_);
    if (starts_ == start) isRunning_ = false;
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
  if (!isRunning_ || starts_ != start) return;

  scanTask_.start([this](std::stop_token, RestartableWorker::Generation) {
    if (auto found = printerService_.ScanLocalPrinters()) {
      logPrintf("Background scan found %d local printers", static_cast<int>(found->size()));
    }
  });

  if (auto connected = sseClient_.Connect((*api)->ApiKey, (*api)->BusinessID); !connected) {
    logPrintf("Failed to connect to SSE: %s", connected.error().message().c_str());
    isRunning_ = false;
    return;
  }

  eventTask_.start([this](std::stop_token stop, RestartableWorker::Generation) { eventLoop(stop); });
  queueTask_.start([this](std::stop_token stop, RestartableWorker::Generation) { processQueueLoop(stop); });
  logPrintf("Order processor started");
}

void Processor::Stop() {
  std::lock_guard lock(mu_);
  if (!isRunning_) return;
  isRunning_ = false;
  eventTask_.stop();
  queueTask_.stop();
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

Result<ReprintAnswer> Processor::Reprint(const std::string& id, const std::string& printerId,
                                         const std::string& purpose) {
  std::vector<PrintJob> planned;
  if (auto known = store_->orderOf(id)) {
    OrderPass filter;
    filter.order = *known;
    filter.printerId = printerId;
    filter.purpose = purpose;
    planned = printPass_.plannedJobs(filter);
  }
  auto reprinted = store_->reprint(id, printerId, purpose, planned, [this, &id](const OrderPass& queued) {
    logPrintf("Order %lld (ID: %s) queued for reprinting", static_cast<long long>(queued.order.OrderNum), id.c_str());
    announceQueued(queued);
  });
  if (!reprinted) return fail(reprinted.error());
  ReprintAnswer answer;
  const std::set<PrintJob> held(reprinted->held.begin(), reprinted->held.end());
  for (const auto& job : held) answer.Held.push_back({job.printerId, job.purpose});
  if (!reprinted->pass) {
    logPrintf("Order %s: nothing reprinted, its prints are still held for their printers", id.c_str());
    return answer;
  }
  for (const auto& job : planned) {
    if (!held.contains(job)) answer.Queued.push_back({job.printerId, job.purpose});
  }
  return answer;
}

std::vector<OrderSummary> Processor::GetOrders() const { return store_->list(kOrdersListLimit); }

JournalHealth Processor::GetJournalHealth() const { return store_->health(); }

void Processor::eventLoop(std::stop_token stop) {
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
}

void Processor::processQueueLoop(std::stop_token stop) {
  // The task of an earlier run may have been printing an order (its retries included)
  // when this run began: the worker starts this task only once that one has ended.
  for (;;) {
    if (stop.stop_requested()) break;
    const auto nextHoldEnd = releaseHeld();
    if (store_->readyLength() == 0) {
      // No timer while nothing waits: the task sleeps until an order is queued, a
      // printer's status changes or a hold runs out.
      if (!store_->waitForWork(stop, nextHoldEnd)) break;
      continue;
    }
    if (!tick_(stop)) break;
    processNextOrder();
  }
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
  using Kind = PrintPass::PrintReport::Kind;
  auto outcome =
      printPass_.print(*next, shutdown_.get_token(), [&](const PrintJob& job, const PrintPass::PrintReport& report) {
        switch (report.kind) {
          case Kind::Printed:
          case Kind::Failed:
            store_->printed(*next, job, report.kind == Kind::Printed, report.attempts, report.error, report.via);
            break;
          case Kind::Held:
            store_->held(*next, job, report.error);
            break;
          case Kind::Rerouting:
            store_->rerouted(*next, job, PrintRoute{report.via, report.duplicate});
            break;
        }
      });
  // A pass cut short by the process ending stays open in the journal: the next start
  // makes its remaining prints, and nobody is told it failed.
  if (outcome.interrupted) return;
  // Whoever hears of the outcome and asks for the order's state finds it finished. A
  // pass with a held print waits aside instead: its outcome comes once that is made.
  if (!store_->finished(*next, outcome.failure)) {
    emitEvent(ProcessorEvent{kEventOrderHeld, next->order.ID, false, "Waiting for the printer to be able to print",
                             outcome.held});
    return;
  }
  emitEvent(outcomeEvent(next->order.ID, outcome));
}

std::optional<std::chrono::nanoseconds> Processor::releaseHeld() {
  const auto held = store_->heldPrints();
  if (held.empty()) {
    printerService_.SetHeldPrinters({});
    return std::nullopt;
  }
  // A printer given a backup while its print waits sends the print there now; one that
  // no longer prints it (removed, made inactive, its purpose dropped) fails it now.
  std::set<std::string> withBackup;
  auto saved = configService_.LoadPrinterConfigs();
  if (saved) {
    for (const auto& c : *saved) {
      if (backupOf(c, *saved)) withBackup.insert(c.PrinterID);
    }
  }
  std::set<std::string> waitingFor;
  std::optional<std::chrono::nanoseconds> nextEnd;
  for (const auto& print : held) {
    const auto left = printPass_.holdLeft(print.since);
    const auto state = printerService_.PrinterStatuses({print.job.printerId}).front().State;
    // Only a printer that said it can print takes the print back: after a restart its
    // state is unknown until the first probe, and unknown is not ready.
    const bool ready = state == printer::PrinterState::Ready || state == printer::PrinterState::PaperLow;
    const bool backup = withBackup.contains(print.job.printerId);
    // An unreadable configuration tells nothing: the print waits on.
    const std::string gone = saved ? noLongerPrints(print.job, *saved) : std::string();
    if (ready || backup || !gone.empty() || left <= std::chrono::nanoseconds(0)) {
      if (store_->release(print.orderId, print.pass)) {
        logPrintf("Order %s: %s for %s, printing the held print", print.orderId.c_str(),
                  ready           ? "printer ready"
                  : backup        ? "backup printer set"
                  : !gone.empty() ? ("printer no longer prints it: " + gone).c_str()
                                  : "hold ran out",
                  print.job.printerId.c_str());
      }
      continue;
    }
    waitingFor.insert(print.job.printerId);
    if (!nextEnd || left < *nextEnd) nextEnd = left;
  }
  // Looked at again at least as often as a held printer is probed: a backup chosen
  // meanwhile changes no printer's status.
  if (nextEnd) nextEnd = std::min<std::chrono::nanoseconds>(*nextEnd, std::chrono::seconds(5));
  printerService_.SetHeldPrinters(waitingFor);
  return nextEnd;
}

void Processor::emitEvent(ProcessorEvent event) {
  std::string type = event.Type;
  if (!events_.trySend(std::move(event))) logPrintf("Event channel full, dropping event: %s", type.c_str());
}

}  // namespace brivex::order
