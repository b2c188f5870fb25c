#pragma once
// Printing one order: which configured printer gets which document, the kiosk match,
// retries per print, and the one event that reports the outcome.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/stop_wait.hpp"
#include "config/config_service.hpp"
#include "escpos/document.hpp"
#include "order/journal.hpp"
#include "order/order.hpp"
#include "order/processor_event.hpp"
#include "printer/printer_service.hpp"

namespace brivex::order {

/// Retry settings; the defaults are the production values.
struct RouterOptions {
  /// Retries after a failed attempt: 4 attempts in all.
  int maxRetries = 3;
  /// Wait before attempt n (n >= 2): retryDelay × 2^(n-2), at most maxRetryDelay.
  std::chrono::nanoseconds retryDelay = std::chrono::seconds(2);
  std::chrono::nanoseconds maxRetryDelay = std::chrono::seconds(30);
  /// How often a print whose last attempt failed with "not found" in its error is given
  /// three more attempts. Bounded so that a printer the printer service never learns of
  /// cannot hold up every later order for good.
  int notFoundExtensions = 1;
  /// The wait between attempts. Its stop token is raised only when the processor is
  /// destroyed; stopping the processor lets a print finish its retries.
  Sleeper sleep = sleepFor;
};

/// Routes orders to printers. Used by the processor's queue task only, one order at a time.
class PrinterRouter {
 public:
  using Emit = std::function<void(ProcessorEvent)>;

  PrinterRouter(printer::Service& printerService, config::Service& configService, RouterOptions options, Emit emit);

  /// Told of each print of a pass as it completes: printed (`ok`) or failed for good.
  using PrintDone = std::function<void(const PrintJob& job, bool ok, int attempts, const std::string& error)>;

  /// Prints `order` on every active printer for each of its purposes, in stored order:
  /// "receipt" the customer receipt at the printer's paper width, "staff" the staff
  /// ticket, "kiosk" the customer receipt when the order's and the printer's kiosk ids are
  /// both set and equal; other purposes print nothing. Emits one event: "order:processed"
  /// when no print failed or at least one succeeded (with "failedPrinters" listing the
  /// failures), else "order:failed" (also when the configuration cannot be read or no
  /// printer is active). `shutdown` cuts retry waits short.
  void processOrder(const Order& order, std::stop_token shutdown = {});

  /// What a pass came to: the order's failure as a whole ("No active printers
  /// configured", ...), empty when prints were attempted, and the event that reports it.
  /// `interrupted` when the process began to end before every print was made: the pass is
  /// unfinished (neither printed nor failed) and `event` is empty.
  struct RunOutcome {
    std::string failure;
    ProcessorEvent event;
    bool interrupted = false;
  };

  /// As `processOrder`, for one pass: only the prints the pass selects, and none it
  /// completed already (those count in the outcome as they ended). `done` is told of each
  /// print as it ends. The outcome event is returned, not emitted, so that the caller can
  /// record the pass as finished before anyone hears of it. When `shutdown` is raised
  /// during a retry wait, or before a print starts, the pass stops there: the print that
  /// waited is not reported to `done` (it is not failed, only not made yet) and the outcome
  /// is `interrupted`.
  RunOutcome processRun(const OrderRun& run, std::stop_token shutdown = {}, const PrintDone& done = {});

  /// Prints one document on one printer with retries (see `RouterOptions`), rendered
  /// once for that printer's character settings (and its buzzer, for a `staffTicket`);
  /// the error of the last attempt when every attempt failed. `attempts`, when given,
  /// receives the number of attempts made. An error carrying `errc::interrupted` when
  /// `shutdown` ended a retry wait: the print is unfinished, not failed.
  Result<void> printWithRetry(const config::PrinterConfig& printerConfig,
                              const std::vector<escpos::PrintData>& printData, std::stop_token shutdown = {},
                              int* attempts = nullptr, bool staffTicket = false);

 private:
  printer::Service& printerService_;
  config::Service& configService_;
  RouterOptions options_;
  Emit emit_;
};

}  // namespace brivex::order
