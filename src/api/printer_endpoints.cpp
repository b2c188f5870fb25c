#include "api/printer_endpoints.hpp"

#include "api/endpoint_steps.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"
#include "config/config_service.hpp"
#include "printer/print_options.hpp"
#include "printer/printer_service.hpp"

namespace brivex::api {

namespace {

void printerList(Reply& reply, const Result<std::vector<printer::Printer>>& printers, bool emptyIsNull) {
  if (!printers) {
    internalError(reply, printers.error());
  } else if (emptyIsNull && printers->empty()) {
    jsonResponse(reply, std::optional<std::vector<printer::Printer>>());
  } else {
    jsonResponse(reply, *printers);
  }
}

// The optional body of a character test: the family to test, when not the stored one.
struct CharacterTestRequest {
  std::string PrinterFamily;
  template <class V>
  void describe(V& v) {
    v("printerFamily", PrinterFamily);
  }
};

struct Valid {
  bool Value = false;
  template <class V>
  void describe(V& v) {
    v("valid", Value);
  }
};

}  // namespace

void PrinterEndpoints::addRoutes(Routes& routes) {
  routes.blocking("/api/printer/scan", [this](Exchange& ex) { scan(ex); });
  routes.blocking("/api/printer/scan-network", [this](Exchange& ex) { scanNetwork(ex); });
  routes.blocking("/api/printer/scan-all", [this](Exchange& ex) { scanAll(ex); });
  routes.blocking("/api/printer/", [this](Exchange& ex) { printerByID(ex); });
  routes.blocking("/api/printers/status", [this](Exchange& ex) { statuses(ex); });
}

void PrinterEndpoints::statuses(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  auto configured = configs_.LoadPrinterConfigs();
  if (!configured) return internalError(ex.reply, configured.error());
  std::vector<std::string> ids;
  for (const auto& c : *configured) ids.push_back(c.PrinterID);
  jsonResponse(ex.reply, printers_.PrinterStatuses(ids));
  // Someone is looking: a printer not checked yet is checked now rather than a minute
  // after the start; the change comes as "printer:status".
  printers_.CheckSoon(ids);
}

void PrinterEndpoints::scan(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  // No qualifying printer is written as null, as the UI expects.
  printerList(ex.reply, printers_.ScanLocalPrinters(), true);
}

void PrinterEndpoints::scanNetwork(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  printerList(ex.reply, printers_.ScanNetworkPrinters(queryValue(ex.rawQuery, "subnet")), false);
}

void PrinterEndpoints::scanAll(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  printerList(ex.reply, printers_.ScanAllPrinters(), false);
}

void PrinterEndpoints::printerByID(Exchange& ex) {
  std::vector<std::string> pieces =
      split(std::string_view(ex.path).substr(std::string_view("/api/printer/").size()), '/');
  const std::string& id = pieces[0];
  if (id.empty()) {
    jsonError(ex.reply, "Printer ID required", http::status::bad_request);
    return;
  }
  std::string action = pieces.size() > 1 ? pieces[1] : std::string();
  if (action == "test") {
    if (refuseMethod(ex, {"POST"})) return;
    logPrintf("API: Test print request for %s", id.c_str());
    // The page comes out in the printer's character settings; one that cannot be read
    // prints the page as it always did.
    auto stored = configs_.GetPrinterConfig(id);
    const auto characters = stored && *stored ? printer::characterSettingsOf(**stored) : escpos::CharacterSettings{};
    replyOutcome(ex.reply, printers_.TestPrint(id, characters));
    return;
  }
  if (action == "test-characters") {
    if (refuseMethod(ex, {"POST"})) return;
    characterTest(ex, id);
    return;
  }
  if (action == "validate") {
    if (refuseMethod(ex, {"GET"})) return;
    jsonResponse(ex.reply, Valid{printers_.ValidateConnection(id)});
    return;
  }
  if (refuseMethod(ex, {"GET"})) return;
  auto printer = printers_.GetPrinter(id);
  if (!printer) {
    jsonError(ex.reply, "Printer not found", http::status::not_found);
    return;
  }
  jsonResponse(ex.reply, *printer);
}

void PrinterEndpoints::characterTest(Exchange& ex, const std::string& id) {
  logPrintf("API: Character test request for %s", id.c_str());
  // The family to test: the one the body names (the dialog may not have saved it yet),
  // else the stored one.
  std::string requested;
  if (!ex.request.body().empty()) {
    auto request = decodeBody<CharacterTestRequest>(ex);
    if (!request) return;
    requested = request->PrinterFamily;
  }
  escpos::PrinterFamily family = escpos::PrinterFamily::Epson;
  if (!requested.empty()) {
    auto named = escpos::characterSettingsFrom("", requested);
    if (!named) {
      jsonError(ex.reply, named.error().message(), http::status::bad_request);
      return;
    }
    family = named->family;
  } else {
    auto stored = configs_.GetPrinterConfig(id);
    if (!stored) return internalError(ex.reply, stored.error());
    if (*stored) family = printer::characterSettingsOf(**stored).family;
  }
  replyOutcome(ex.reply, printers_.TestCharacters(id, family));
}

}  // namespace brivex::api
