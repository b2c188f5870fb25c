#pragma once
// The local print spooler, one backend per platform: spooler_cups.cpp (libcups) and,
// on Windows, spooler_win.cpp (winspool). Both keep these names; shared code never
// asks which one it got.

#include <functional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "printer/printer.hpp"
#include "printer/printer_status.hpp"

namespace brivex::printer {

/// Sends `data` untouched as one raw job ("Brivex Print Job") to the local printer whose
/// spooler name is `printer.ID` (the id of a local printer is its spooler name; `Name` may
/// be a friendly name from the configuration). Success means the spooler accepted the
/// whole job. Errors name the failing spooler call with the spooler's own message, e.g.
/// "Create-Job failed: The printer or class does not exist.".
Result<void> printToLocalPrinterOS(const Printer& printer, std::string_view data);

/// The spooler's printers in its own order, virtual ones (PDF, XPS, fax, notes) left
/// out, as records of `localPrinterRecord`. An empty list when none qualifies.
/// Error: "failed to query printers: %w". Touches no shared state; bounded in time by
/// the backend's own I/O time-out.
Result<std::vector<Printer>> scanLocalPrintersOS();

/// True when the spooler has a printer whose name is exactly `printer.ID`. Never fails:
/// an unreachable spooler gives false.
bool validateLocalPrinterOS(const Printer& printer);

/// The state of the spooler's printer `printer.ID`: its queue state and the reasons the
/// spooler gives (paper, cover, offline, ...), mapped as `readingFromCups` /
/// `readingFromWindowsStatus` do. The spooler keeps a stopped queue's jobs, so the state
/// is for reporting. Error: "failed to query printer status: %w".
Result<StatusReading> localPrinterStatusOS(const Printer& printer);

/// The spooler operations the printer service calls, held as values so tests and other
/// platforms can put their own in place. Defaults are the backend above.
struct Spooler {
  std::function<Result<void>(const Printer&, std::string_view)> print = printToLocalPrinterOS;
  std::function<Result<std::vector<Printer>>()> scan = scanLocalPrintersOS;
  std::function<bool(const Printer&)> validate = validateLocalPrinterOS;
  std::function<Result<StatusReading>(const Printer&)> status = localPrinterStatusOS;
};

}  // namespace brivex::printer
