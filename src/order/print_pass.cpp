#include "order/print_pass.hpp"

#include <map>
#include <utility>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"
#include "printer/print_options.hpp"

namespace brivex::order {

namespace {

PassOutcome interruptedPass(const Order& order) {
  logPrintf("Printing of order %lld stopped by shutdown; it continues at the next start",
            static_cast<long long>(order.OrderNum));
  PassOutcome outcome;
  outcome.interrupted = true;
  return outcome;
}

}  // namespace

PrintPass::PrintPass(printer::Service& printerService, config::Service& configService, PrintPassOptions options)
    : printerService_(printerService), configService_(configService), options_(std::move(options)) {}

PassOutcome PrintPass::print(const OrderPass& pass, std::stop_token shutdown, const PrintDone& done) {
  const Order& order = pass.order;
  logPrintf("Processing order %lld", static_cast<long long>(order.OrderNum));

  auto configs = configService_.GetActivePrinterConfigs();
  if (!configs) {
    return {"Failed to load printer configs: " + configs.error().message(), {}, {}};
  }
  if (configs->empty()) return {"No active printers configured", {}, {}};
  // The configuration is what makes a printer known: one configured after the start is
  // known to the printer service before its first print (the others already are).
  for (const auto& config : *configs) printerService_.InitFromConfig(config.PrinterID, config.FriendlyName);

  PassOutcome outcome;
  // A purpose a printer lists twice prints twice; the copy number tells the two apart.
  std::map<std::pair<std::string, std::string>, int> copies;
  for (const auto& config : *configs) {
    if (!config.Purposes) continue;
    for (const auto& purpose : *config.Purposes) {
      const PrintJob job{config.PrinterID, purpose, copies[{config.PrinterID, purpose}]++};
      if (!pass.selects(job)) continue;
      if (shutdown.stop_requested()) return interruptedPass(order);
      if (auto it = pass.completed.find(job); it != pass.completed.end()) {
        // Made before the restart: not again, but it belongs to the outcome.
        (it->second ? outcome.printed : outcome.failed).push_back(config.PrinterID);
        continue;
      }
      std::vector<escpos::PrintData> document;
      if (purpose == "kiosk") {
        if (order.KioskID.empty()) {
          logPrintf("Skipping kiosk print: order has no kioskID");
          continue;
        }
        if (config.KioskID.empty()) {
          logPrintf("Skipping kiosk print: printer has no kioskID configured");
          continue;
        }
        if (order.KioskID != config.KioskID) {
          logPrintf("Skipping kiosk print: order kioskID '%s' does not match printer kioskID '%s'",
                    order.KioskID.c_str(), config.KioskID.c_str());
          continue;
        }
        logPrintf("Kiosk print matched: order kioskID '%s' matches printer kioskID '%s'", order.KioskID.c_str(),
                  config.KioskID.c_str());
        document = formatReceiptPrint(order, config.PrintSettings.PaperWidth);
      } else if (purpose == "staff") {
        document = formatStaffPrint(order);
      } else if (purpose == "receipt") {
        document = formatReceiptPrint(order, config.PrintSettings.PaperWidth);
      }
      if (document.empty()) continue;

      int attempts = 0;
      auto printed = printWithRetry(config, document, shutdown, &attempts, purpose == "staff");
      if (!printed && printed.error().is(errc::interrupted)) return interruptedPass(order);
      if (!printed) {
        logPrintf("Failed to print to %s: %s", config.PrinterID.c_str(), printed.error().message().c_str());
        outcome.failed.push_back(config.PrinterID);
        if (done) done(job, false, attempts, printed.error().message());
      } else {
        outcome.printed.push_back(config.PrinterID);
        if (done) done(job, true, attempts, {});
      }
    }
  }

  return outcome;
}

Result<void> PrintPass::printWithRetry(const config::PrinterConfig& printerConfig,
                                       const std::vector<escpos::PrintData>& printData, std::stop_token shutdown,
                                       int* attempts, bool staffTicket) {
  const std::string job = escpos::FromDataArray(printData, printer::renderOptionsFor(printerConfig, staffTicket));
  int allowed = options_.maxRetries + 1;
  int extensionsLeft = options_.notFoundExtensions;
  std::optional<Error> lastError;
  for (int attempt = 1; attempt <= allowed; ++attempt) {
    if (attempt >= 2) {
      std::chrono::nanoseconds wait = options_.retryDelay;
      for (int i = 0; i < attempt - 2 && wait < options_.maxRetryDelay; ++i) wait *= 2;
      wait = std::min(wait, options_.maxRetryDelay);
      logPrintf("Waiting %s before retry attempt %d...", formatDuration(wait.count()).c_str(), attempt);
      if (!options_.sleep(wait, shutdown)) {
        // The process is ending: the print is not failed, it is made at the next start.
        return fail(Error(strprintf("stopped before retry attempt %d: %s", attempt, lastError->message().c_str()),
                          errc::interrupted));
      }
    }
    if (attempts) *attempts = attempt;
    auto printed = printerService_.PrintRaw(printerConfig.PrinterID, job);
    if (printed) return {};
    logPrintf("Print attempt %d failed: %s", attempt, printed.error().message().c_str());
    if (attempt == allowed && extensionsLeft > 0 && printed.error().is(errc::printer_not_found)) {
      logPrintf("Printer not found, extending retry attempts...");
      --extensionsLeft;
      allowed += 3;
    }
    lastError = printed.error();
  }
  return fail(*lastError);
}

}  // namespace brivex::order
