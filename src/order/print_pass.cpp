#include "order/print_pass.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "escpos/text_mapping.hpp"
#include "order/print_elements.hpp"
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

/// The document of `purpose` at `paperWidth`: the customer receipt for "receipt" and
/// "kiosk", the staff ticket for "staff", nothing for any other purpose.
std::vector<escpos::PrintData> layoutFor(const Order& order, const std::string& purpose, std::int64_t paperWidth) {
  if (purpose == "staff") return formatStaffPrint(order);
  if (purpose == "receipt" || purpose == "kiosk") return formatReceiptPrint(order, paperWidth);
  return {};
}

/// Whether the kiosk receipt of `order` belongs on the printer `config` (logged either way).
bool kioskMatches(const Order& order, const config::PrinterConfig& config) {
  if (order.KioskID.empty()) {
    logPrintf("Skipping kiosk print: order has no kioskID");
    return false;
  }
  if (config.KioskID.empty()) {
    logPrintf("Skipping kiosk print: printer has no kioskID configured");
    return false;
  }
  if (order.KioskID != config.KioskID) {
    logPrintf("Skipping kiosk print: order kioskID '%s' does not match printer kioskID '%s'", order.KioskID.c_str(),
              config.KioskID.c_str());
    return false;
  }
  logPrintf("Kiosk print matched: order kioskID '%s' matches printer kioskID '%s'", order.KioskID.c_str(),
            config.KioskID.c_str());
  return true;
}

/// `text` in printable ASCII, every other character transliterated or replaced.
std::string asciiOnly(std::string_view text) {
  auto ascii = escpos::characterSettingsFrom("ascii", "");
  escpos::TextMapper mapper(ascii ? *ascii : escpos::CharacterSettings{});
  escpos::PrintedText cells;
  mapper.append(cells, text);
  std::string out;
  for (const auto& cell : cells) out += cell.byte >= 0x20 && cell.byte < 0x7f ? static_cast<char>(cell.byte) : ' ';
  return out;
}

/// Whether a failed attempt can have reached the printer: not when it could not be
/// reached, said it cannot print, or is not known at all.
bool nothingSent(const Error& error) {
  return error.is(errc::printer_unreachable) || error.is(errc::printer_not_ready) || error.is(errc::printer_not_found);
}

const config::PrinterConfig* findConfig(const std::vector<config::PrinterConfig>& saved, const std::string& id) {
  auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& c) { return c.PrinterID == id; });
  return it == saved.end() ? nullptr : &*it;
}

}  // namespace

const config::PrinterConfig* backupOf(const config::PrinterConfig& printer,
                                      const std::vector<config::PrinterConfig>& saved) {
  if (printer.BackupPrinterID.empty() || printer.BackupPrinterID == printer.PrinterID) return nullptr;
  return findConfig(saved, printer.BackupPrinterID);
}

std::string noLongerPrints(const PrintJob& job, const std::vector<config::PrinterConfig>& saved) {
  const config::PrinterConfig* printer = findConfig(saved, job.printerId);
  if (!printer) return "it was removed";
  if (!printer->IsActive) return "it was made inactive";
  const auto listed = printer->Purposes ? std::count(printer->Purposes->begin(), printer->Purposes->end(), job.purpose)
                                        : std::ptrdiff_t{0};
  if (listed <= job.copy) return "the purpose was taken off it";
  return {};
}

std::vector<PrintJob> PrintPass::plannedJobs(const OrderPass& pass) const {
  std::vector<PrintJob> jobs;
  auto saved = configService_.LoadPrinterConfigs();
  if (!saved) return jobs;
  std::map<std::pair<std::string, std::string>, int> copies;
  for (const auto& config : *saved) {
    if (!config.IsActive || !config.Purposes) continue;
    for (const auto& purpose : *config.Purposes) {
      const PrintJob job{config.PrinterID, purpose, copies[{config.PrinterID, purpose}]++};
      if (!pass.selects(job)) continue;
      if (purpose == "kiosk" && (pass.order.KioskID.empty() || pass.order.KioskID != config.KioskID)) continue;
      if (layoutFor(pass.order, purpose, config.PrintSettings.PaperWidth).empty()) continue;
      jobs.push_back(job);
    }
  }
  return jobs;
}

std::chrono::nanoseconds PrintPass::holdLeft(std::int64_t sinceMs) const {
  const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(sinceMs));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since + options_.holdLimit - options_.clock->wallNow());
}

std::string backupBannerText(const std::string& friendlyName, bool duplicate) {
  return "BACKUP FOR " + asciiOnly(friendlyName) + (duplicate ? " - CHECK FOR DUPLICATE" : "");
}

PrintPass::PrintPass(printer::Service& printerService, config::Service& configService, PrintPassOptions options)
    : printerService_(printerService), configService_(configService), options_(std::move(options)) {}

PassOutcome PrintPass::print(const OrderPass& pass, std::stop_token shutdown, const PrintDone& done) {
  const Order& order = pass.order;
  logPrintf("Processing order %lld", static_cast<long long>(order.OrderNum));

  // Every saved printer, active or not: a backup may be a printer that prints nothing of
  // its own.
  auto saved = configService_.LoadPrinterConfigs();
  if (!saved) return {"Failed to load printer configs: " + saved.error().message(), {}, {}};
  std::vector<config::PrinterConfig> configs;
  std::copy_if(saved->begin(), saved->end(), std::back_inserter(configs), [](const auto& c) { return c.IsActive; });
  if (configs.empty()) return {"No active printers configured", {}, {}};
  // The configuration is what makes a printer known: one configured after the start is
  // known to the printer service before its first print (the others already are).
  for (const auto& config : *saved) printerService_.InitFromConfig(config.PrinterID, config.FriendlyName);

  auto tell = [&](const PrintJob& job, const PrintReport& report) {
    if (done) done(job, report);
  };

  PassOutcome outcome;
  // A purpose a printer lists twice prints twice; the copy number tells the two apart.
  std::map<std::pair<std::string, std::string>, int> copies;
  std::set<PrintJob> visited;
  for (const auto& config : configs) {
    if (!config.Purposes) continue;
    for (const auto& purpose : *config.Purposes) {
      const PrintJob job{config.PrinterID, purpose, copies[{config.PrinterID, purpose}]++};
      if (!pass.selects(job)) continue;
      visited.insert(job);
      if (shutdown.stop_requested()) return interruptedPass(order);
      if (auto it = pass.completed.find(job); it != pass.completed.end()) {
        // Made before the restart: not again, but it belongs to the outcome.
        (it->second ? outcome.printed : outcome.failed).push_back(config.PrinterID);
        continue;
      }
      if (purpose == "kiosk" && !kioskMatches(order, config)) continue;
      const auto document = layoutFor(order, purpose, config.PrintSettings.PaperWidth);
      if (document.empty()) continue;

      auto finish = [&](const Result<void>& result, int attempts, const std::string& via) {
        if (result) {
          outcome.printed.push_back(config.PrinterID);
          tell(job, {PrintReport::Kind::Printed, attempts, {}, via});
        } else {
          logPrintf("Failed to print to %s: %s", config.PrinterID.c_str(), result.error().message().c_str());
          outcome.failed.push_back(config.PrinterID);
          tell(job, {PrintReport::Kind::Failed, attempts, result.error().message(), via});
        }
        if (!via.empty()) outcome.rerouted.push_back({config.PrinterID, purpose, via});
      };

      // A print sent to the backup before a restart goes there again, never to both.
      if (auto routed = pass.routed.find(job); routed != pass.routed.end()) {
        int attempts = 0;
        auto printed = printOnBackup(order, job, config.FriendlyName, routed->second, *saved, shutdown, &attempts);
        if (!printed && printed.error().is(errc::interrupted)) return interruptedPass(order);
        finish(printed, attempts, routed->second.via);
        continue;
      }

      const config::PrinterConfig* backup = backupOf(config, *saved);
      if (!backup && !config.BackupPrinterID.empty()) {
        logPrintf("Backup printer %s of %s is not another configured printer; printing without a backup",
                  config.BackupPrinterID.c_str(), config.PrinterID.c_str());
      }

      // Earlier orders wait for this printer: this print waits behind them, so that they
      // come out first once it can print. A printer whose state is unknown (it stopped
      // answering, or was not asked since a restart) is tried as any other: its held
      // prints wait for an answer that may never come, this one need not.
      if (!backup && pass.heldAhead.contains(config.PrinterID) &&
          printerService_.PrinterStatuses({config.PrinterID}).front().State != printer::PrinterState::Unknown) {
        auto since = pass.held.find(job);
        if (since == pass.held.end() || holdLeft(since->second) > std::chrono::nanoseconds(0)) {
          logPrintf("Holding the print for %s behind the prints held for it", config.PrinterID.c_str());
          outcome.held.push_back(config.PrinterID);
          tell(job, {PrintReport::Kind::Held, 0, "waiting behind earlier prints held for this printer"});
          continue;
        }
      }

      int attempts = 0;
      bool mayHavePrinted = false;
      auto printed =
          printWithRetry(config, document, shutdown, &attempts, purpose == "staff", backup != nullptr, &mayHavePrinted);
      if (!printed && printed.error().is(errc::interrupted)) return interruptedPass(order);
      if (printed) {
        finish(printed, attempts, {});
        continue;
      }
      const Error& error = printed.error();
      if (backup) {
        const PrintRoute route{backup->PrinterID, mayHavePrinted};
        logPrintf("Printing on backup printer %s instead of %s%s: %s", backup->PrinterID.c_str(),
                  config.PrinterID.c_str(), route.duplicate ? " (possible duplicate)" : "", error.message().c_str());
        // On the disk before the backup prints: after a restart, it goes to the backup only.
        tell(job, {PrintReport::Kind::Rerouting, attempts, error.message(), route.via, route.duplicate});
        int backupAttempts = 0;
        auto onBackup = printOnBackup(order, job, config.FriendlyName, route, *saved, shutdown, &backupAttempts);
        if (!onBackup && onBackup.error().is(errc::interrupted)) return interruptedPass(order);
        if (!onBackup) {
          onBackup = fail(Error(error.message() + "; backup " + route.via + ": " + onBackup.error().message()));
        }
        finish(onBackup, attempts + backupAttempts, route.via);
        continue;
      }
      if (error.is(errc::printer_not_ready)) {
        auto since = pass.held.find(job);
        if (since == pass.held.end() || holdLeft(since->second) > std::chrono::nanoseconds(0)) {
          logPrintf("Holding the print for %s until it can print: %s", config.PrinterID.c_str(),
                    error.message().c_str());
          outcome.held.push_back(config.PrinterID);
          tell(job, {PrintReport::Kind::Held, attempts, error.message()});
          continue;
        }
        finish(fail(Error("held for " + formatDuration(options_.holdLimit.count()) + ": " + error.message())), attempts,
               {});
        continue;
      }
      finish(printed, attempts, {});
    }
  }

  // A print held for a printer that no longer prints it (removed from the configuration,
  // made inactive, its purpose dropped) would wait for good: it fails, and says why.
  for (const auto& [job, since] : pass.held) {
    if (visited.contains(job) || pass.completed.contains(job)) continue;
    const std::string why = noLongerPrints(job, *saved);
    logPrintf("Held print for %s dropped: the printer no longer prints %s", job.printerId.c_str(), job.purpose.c_str());
    outcome.failed.push_back(job.printerId);
    tell(job, {PrintReport::Kind::Failed, 0,
               "the printer no longer prints " + job.purpose + " while it was held" + (why.empty() ? "" : ": " + why)});
  }

  return outcome;
}

Result<void> PrintPass::printOnBackup(const Order& order, const PrintJob& job, const std::string& firstName,
                                      const PrintRoute& route, const std::vector<config::PrinterConfig>& saved,
                                      std::stop_token shutdown, int* attempts) {
  const config::PrinterConfig* backup = findConfig(saved, route.via);
  if (!backup) return fail(Error("backup printer " + route.via + " is not configured"));
  // The backup's own paper width and characters; its own purposes and kiosk id play no
  // part, and its own backup is never followed.
  auto document = layoutFor(order, job.purpose, backup->PrintSettings.PaperWidth);
  document.insert(document.begin(),
                  textElement(backupBannerText(firstName.empty() ? job.printerId : firstName, route.duplicate),
                              {{"fontWeight", "bold"}, {"invert", true}}));
  return printWithRetry(*backup, document, shutdown, attempts, job.purpose == "staff");
}

std::shared_ptr<const std::string> PrintPass::logoFor(const config::PrinterConfig& printerConfig) {
  const auto& settings = printerConfig.PrintSettings;
  if (!settings.Logo) return nullptr;
  auto png = configService_.LoadLogo();
  if (!png) {
    logPrintf("Printing without the logo: %s", png.error().message().c_str());
    return nullptr;
  }
  if (!*png) return nullptr;
  auto commands = logos_.commands(**png, escpos::logoDotsFor(settings.PaperWidth, settings.LogoDots));
  if (!commands) logPrintf("Printing without the logo: the stored logo.png is not a logo this agent can print");
  return commands;
}

Result<void> PrintPass::printWithRetry(const config::PrinterConfig& printerConfig,
                                       const std::vector<escpos::PrintData>& printData, std::stop_token shutdown,
                                       int* attempts, bool staffTicket, bool stopWhenNothingSent,
                                       bool* mayHavePrinted) {
  auto render = printer::renderOptionsFor(printerConfig, staffTicket);
  if (!staffTicket) render.logo = logoFor(printerConfig);
  const std::string job = escpos::FromDataArray(printData, render);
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
    if (mayHavePrinted && !nothingSent(printed.error())) *mayHavePrinted = true;
    // A printer that says it cannot print would say so again at once: no retries.
    if (printed.error().is(errc::printer_not_ready)) return fail(printed.error());
    if (stopWhenNothingSent && printed.error().is(errc::printer_unreachable)) return fail(printed.error());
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
