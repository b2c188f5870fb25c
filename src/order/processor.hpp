#pragma once
// The order processor: the threads around the order store. It takes events from the
// order stream into the store, paces the passes the store gives out through the print
// pass, one at a time, and publishes what happens as processor events.

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/restartable_worker.hpp"
#include "common/stop_wait.hpp"
#include "config/config_service.hpp"
#include "order/order.hpp"
#include "order/order_book.hpp"
#include "order/order_store.hpp"
#include "order/print_pass.hpp"
#include "order/processor_event.hpp"
#include "printer/printer_service.hpp"
#include "sse/client.hpp"

namespace brivex::order {

/// Called by the queue task once an order waits: returns when that order may start, or
/// false when `stop` was raised first.
using TickWait = std::function<bool(std::stop_token stop)>;

/// Paces order starts: the first call returns at once; each later one returns at once
/// when the previous return was `interval` or more ago, and otherwise waits for the rest
/// of the interval. So a queued order on an idle processor starts at once, and no two
/// starts are ever closer than `interval`. Time and the wait are `clock`'s, which must
/// outlive the pacer.
TickWait startPacer(std::chrono::nanoseconds interval, const Clock& clock = systemClock());

/// Construction settings; the defaults are the production values.
struct ProcessorOptions {
  /// Makes the queue task's pacer, once per processor (at most one order start per
  /// 500 ms, shared by every run).
  std::function<TickWait()> newTicker = [] { return startPacer(std::chrono::milliseconds(500)); };
  /// The clock of the order store (record stamps, ages, the duplicate window); it must
  /// outlive the processor.
  const Clock* clock = &systemClock();
  /// Printing and retries (the print pass's settings; the name is the one the assembly
  /// and the tests set).
  PrintPassOptions router;
  /// The print journal's file; empty keeps the journal in memory only (nothing survives
  /// the process).
  std::string journalPath;
  /// The store's retention and compaction (its clock and its error reports are the
  /// processor's).
  OrderStoreOptions journal;
};

/// One print named in a reply: its printer and purpose.
struct PrintRef {
  std::string PrinterID;
  std::string Purpose;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("purpose", Purpose);
  }
  bool operator==(const PrintRef&) const = default;
};

/// What a reprint queued.
struct ReprintAnswer {
  bool Success = true;
  /// The prints the reprint makes, as the configuration stands now.
  std::vector<PrintRef> Queued;
  /// The prints it leaves out because the order still holds them for their printer: they
  /// come out once, when that printer can print.
  std::vector<PrintRef> Held;

  template <class V>
  void describe(V& v) {
    v("success", Success);
    v("queued", Queued);
    v("held", Held);
  }
};

/// How many orders `GetOrders` lists at most.
inline constexpr std::size_t kOrdersListLimit = 200;

/// The order processor. One per process; every public operation is safe from any thread.
/// Two states: stopped (after construction) and running (between `Start` and `Stop`).
class Processor {
 public:
  /// Capacity of the processor-event channel.
  static constexpr std::size_t kEventCapacity = 100;

  /// Holds the three services by reference; they must outlive the processor. Starts nothing.
  Processor(sse::Client& sseClient, printer::Service& printerService, config::Service& configService,
            ProcessorOptions options = {});
  /// Stops, cuts short any retry wait, and waits for every task to end.
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  /// Starts a run when stopped and credentials are stored: registers the active printers,
  /// starts one background scan of local printers, connects the stream client and starts
  /// the event and queue tasks. Logs "No API config found, cannot start order processing"
  /// and stays stopped without credentials. Does nothing while running.
  void Start();

  /// Ends the run: the tasks end at their next wait (an order being printed is finished
  /// first, retries included) and the stream client disconnects. Queued orders stay.
  /// Does nothing while stopped.
  void Stop();

  /// Stops for good, as the process ends: like `Stop`, and every later `Start` does
  /// nothing, so a request handled during the shutdown cannot start a run whose orders
  /// would die with the process.
  void Shutdown();

  /// Exactly the keys "isConnected" (bool), "isProcessing" (bool), "queueLength" (integer:
  /// the orders waiting, held ones included) and "connectionStatus" (text).
  std::map<std::string, boost::json::value> GetStatus() const;

  /// A copy of the queue, oldest first, orders held for their printer included; empty
  /// (not null) when nothing waits. The order being printed has left the queue already.
  std::vector<Order> GetQueue() const;

  /// Empties the queue, held orders included, in the journal too: neither a restart nor
  /// the printer's return prints them (a cleared held print fails). The order being
  /// printed and the de-duplication memory stay.
  void ClearQueue();

  /// Queues the order with id `id` again, outside the de-duplication memory: all its
  /// prints, or only those on `printerId` and/or for `purpose` when not empty. A print
  /// the order still holds for its printer is not queued again (it comes out once); when
  /// that leaves nothing, nothing is queued. Reported like any order. Error carrying
  /// std::errc::no_such_file_or_directory when the journal does not hold the order
  /// (unknown, or older than 24 hours).
  Result<ReprintAnswer> Reprint(const std::string& id, const std::string& printerId = {},
                                const std::string& purpose = {});

  /// The orders of the last 24 hours with the outcome of each print, newest first, at
  /// most `kOrdersListLimit`.
  std::vector<OrderSummary> GetOrders() const;

  /// Whether the print journal is being written ({"ok":true}), or the error that keeps it
  /// from the disk ({"ok":false,"error":...}).
  JournalHealth GetJournalHealth() const;

  /// The outgoing events (capacity 100, never closed). One reader is expected; when it
  /// falls behind, new events are dropped and logged.
  Channel<ProcessorEvent>& Events() { return events_; }

 private:
  void eventLoop(std::stop_token stop);
  void processQueueLoop(std::stop_token stop);
  void handleSSEEvent(const sse::Event& event);
  void queueOrder(const Order& order);
  /// Announces a pass just queued; called under the store's lock.
  void announceQueued(const OrderPass& pass);
  void processNextOrder();
  /// Puts back into the queue each pass whose held print's printer can print again, was
  /// given a backup, or whose hold ran out, and tells the printer service which printers
  /// prints still wait for. How long until it should look again (a hold runs out, at
  /// most 5 s); none when nothing is held.
  std::optional<std::chrono::nanoseconds> releaseHeld();
  void emitEvent(ProcessorEvent event);

  sse::Client& sseClient_;
  printer::Service& printerService_;
  config::Service& configService_;
  ProcessorOptions options_;
  PrintPass printPass_;
  /// The orders, their passes and the queue, on the disk; orders of an earlier process
  /// are queued again from it.
  std::unique_ptr<OrderStore> store_;
  /// The queue task's pacer; used only by the queue task (one at a time).
  TickWait tick_;

  Channel<ProcessorEvent> events_{kEventCapacity};

  mutable std::mutex mu_;
  bool isRunning_ = false;
  /// Set by `Shutdown`: `Start` does nothing any more.
  bool shuttingDown_ = false;
  /// Counts the `Start`s that began a run: one that finds a newer count (or the run
  /// ended by `Stop`) while it works without the lock gives up.
  std::uint64_t starts_ = 0;

  /// Raised by the destructor only: ends retry waits that `Stop` leaves alone.
  std::stop_source shutdown_;

  /// The tasks of a run, each restarted by every `Start`: one stream reader and one
  /// printing task at a time, whatever the sequence of Stop and Start (a task of a newer
  /// run begins once the older one has ended), and one background scan per start.
  RestartableWorker eventTask_;
  RestartableWorker queueTask_;
  RestartableWorker scanTask_;

  /// The printer service's listener that wakes the queue task when a printer's status
  /// changes (a held print may be able to go).
  printer::Service::ListenerID statusListener_ = 0;
};

/// The event that reports what came of a pass over the order `orderId`: "order:processed"
/// when no print failed or at least one succeeded (with "failedPrinters" listing the
/// failures), else "order:failed" (also when the order failed as a whole); "rerouted"
/// lists the prints a backup printer took over.
ProcessorEvent outcomeEvent(const std::string& orderId, const PassOutcome& outcome);

/// A new processor (see `Processor`).
std::unique_ptr<Processor> NewProcessor(sse::Client& sseClient, printer::Service& printerService,
                                        config::Service& configService, ProcessorOptions options = {});

}  // namespace brivex::order
