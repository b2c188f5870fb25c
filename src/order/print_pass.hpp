#pragma once
// One pass of printing over an order: which configured printer gets which document, the
// kiosk match, rendering for the printer, and retries per print. It reports what came of
// the pass as a value; telling anyone about it is the processor's business.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/stop_wait.hpp"
#include "config/config_service.hpp"
#include "escpos/document.hpp"
#include "escpos/logo.hpp"
#include "order/order.hpp"
#include "order/order_book.hpp"
#include "printer/printer_service.hpp"

namespace brivex::order {

/// Retry settings; the defaults are the production values.
struct PrintPassOptions {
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
  /// How long a print is held for a printer that says it cannot print (paper out, cover
  /// open, offline, error) before it fails for good.
  std::chrono::nanoseconds holdLimit = std::chrono::minutes(15);
  /// The wall time that hold ages are read on; it must outlive the pass.
  const Clock* clock = &systemClock();
};

/// What a pass came to.
struct PassOutcome {
  /// The order's failure as a whole ("No active printers configured", ...); empty when
  /// prints were attempted.
  std::string failure;
  /// The printer of each print made, one entry per print, in the order they were made
  /// (prints completed before a restart included).
  std::vector<std::string> printed;
  /// The printer of each print that failed for good, one entry per print.
  std::vector<std::string> failed;
  /// The printer of each print held for its printer (one entry per print): the pass
  /// waits aside until the printer can print.
  std::vector<std::string> held = {};
  /// The prints a backup printer took over in this pass.
  std::vector<ReroutedPrint> rerouted = {};
  /// The process began to end before every print was made: the pass is unfinished
  /// (neither printed nor failed).
  bool interrupted = false;
};

/// The backup printer that prints for `printer`: the saved printer its `backupPrinterId`
/// names, when that is another printer of `saved`; null when it has none.
const config::PrinterConfig* backupOf(const config::PrinterConfig& printer,
                                      const std::vector<config::PrinterConfig>& saved);

/// Why the configuration in `saved` no longer makes `job` ("it was removed", "it was made
/// inactive", "the purpose was taken off it"); empty when it still does.
std::string noLongerPrints(const PrintJob& job, const std::vector<config::PrinterConfig>& saved);

/// The first line of a backup's copy: "BACKUP FOR <name>", with " - CHECK FOR DUPLICATE"
/// when the first printer may have printed it; ASCII only.
std::string backupBannerText(const std::string& friendlyName, bool duplicate);

/// Prints passes. Used by the processor's queue task only, one pass at a time.
class PrintPass {
 public:
  PrintPass(printer::Service& printerService, config::Service& configService, PrintPassOptions options);

  /// What became of one print, as the pass tells it.
  struct PrintReport {
    enum class Kind {
      /// Printed (`via` the backup that printed it, if one did).
      Printed,
      /// Failed for good (`error`, both printers' when a backup failed too).
      Failed,
      /// Held: its printer cannot print now (`error` says why).
      Held,
      /// About to go to the backup printer `via` instead (told before the backup prints,
      /// so that a restart sends it nowhere else).
      Rerouting,
    };
    Kind kind = Kind::Printed;
    int attempts = 0;
    std::string error = {};
    std::string via = {};
    /// Of `Rerouting`: the first printer may have printed it.
    bool duplicate = false;
  };
  /// Told of each print of a pass as it ends, is held or goes to a backup.
  using PrintDone = std::function<void(const PrintJob& job, const PrintReport& report)>;

  /// Prints `pass` on every active printer for each of its purposes, in stored order, as
  /// far as the pass selects them and did not complete them already (those count in the
  /// outcome as they ended): "receipt" the customer receipt at the printer's paper width,
  /// "staff" the staff ticket, "kiosk" the customer receipt when the order's and the
  /// printer's kiosk ids are both set and equal; other purposes print nothing. `done` is
  /// told of each print as it ends.
  ///
  /// A printer that says it cannot print gets nothing: its print goes to the printer's
  /// backup (`backupPrinterId`) at once, or without a backup is held (the pass goes on with
  /// the others) until `holdLimit` after its first hold, then fails. A print whose
  /// printer cannot be reached goes to the backup at once too; one that fails otherwise
  /// goes there after the retries, marked as a possible duplicate when bytes may have
  /// reached the first printer. The backup prints the document at its own paper width
  /// and characters under a banner ("BACKUP FOR <name>"), with retries but never on a
  /// backup of its own. When `shutdown` is raised during a retry wait, or
  /// before a print starts, the pass stops there: the print that waited is not reported
  /// to `done` (it is not failed, only not made yet) and the outcome is `interrupted`.
  PassOutcome print(const OrderPass& pass, std::stop_token shutdown = {}, const PrintDone& done = {});

  /// Prints one document on one printer with retries (see `PrintPassOptions`), rendered
  /// once for that printer's character settings (and its buzzer, for a `staffTicket`;
  /// the site's logo on top of any other document when the printer's `logo` is set and
  /// a logo is stored: one that cannot be read or decoded is logged and left off);
  /// the error of the last attempt when every attempt failed. `attempts`, when given,
  /// receives the number of attempts made. An error carrying `errc::interrupted` when
  /// `shutdown` ended a retry wait: the print is unfinished, not failed.
  /// With `stopWhenNothingSent`, an attempt that reached nothing (the printer could not be
  /// reached, or said it cannot print) ends the retries at once; a printer that says it
  /// cannot print always does. `mayHavePrinted`, when given, is set when an attempt failed
  /// after bytes may have reached the printer.
  /// The prints `pass` would make with the configuration as it stands (active printers,
  /// their purposes, the kiosk match, the pass's filters), in the order it makes them;
  /// empty when the configuration cannot be read. Logs nothing.
  std::vector<PrintJob> plannedJobs(const OrderPass& pass) const;

  /// How long a print held since `sinceMs` (wall time, milliseconds since the epoch) may
  /// still wait for its printer; zero or less once the hold ran out.
  std::chrono::nanoseconds holdLeft(std::int64_t sinceMs) const;

  Result<void> printWithRetry(const config::PrinterConfig& printerConfig,
                              const std::vector<escpos::PrintData>& printData, std::stop_token shutdown = {},
                              int* attempts = nullptr, bool staffTicket = false, bool stopWhenNothingSent = false,
                              bool* mayHavePrinted = nullptr);

 private:
  /// Prints `job` of `order` on the backup `route.via` under its banner; `firstName` the
  /// friendly name of the printer it stands in for.
  Result<void> printOnBackup(const Order& order, const PrintJob& job, const std::string& firstName,
                             const PrintRoute& route, const std::vector<config::PrinterConfig>& saved,
                             std::stop_token shutdown, int* attempts);

  /// The printer's logo commands, or null (see `printWithRetry`).
  std::shared_ptr<const std::string> logoFor(const config::PrinterConfig& printerConfig);

  printer::Service& printerService_;
  config::Service& configService_;
  PrintPassOptions options_;
  escpos::LogoCache logos_;
};

}  // namespace brivex::order
