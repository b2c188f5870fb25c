// The printer, configuration, connection and queue endpoints: each a thin translation
// between HTTP and one operation of a component.
#include "api/endpoint_steps.hpp"
#include "api/server_impl.hpp"
#include "common/logger.hpp"
#include "common/strings.hpp"
#include "config/config_service.hpp"
#include "order/processor.hpp"
#include "printer/print_options.hpp"
#include "printer/printer_service.hpp"
#include "sse/client.hpp"

namespace brivex::api {

namespace {

// Turns the outcome of a scan into an answer: 500 with the error's text when it failed, otherwise
// the list. With `emptyIsNull` an empty list is written as null instead of an empty array, which
// callers of the endpoint can tell apart.
void printerList(Reply& reply, const Result<std::vector<printer::Printer>>& printers, bool emptyIsNull) {
  if (!printers) {
    internalError(reply, printers.error());
  } else if (emptyIsNull && printers->empty()) {
    // An optional without a value is what the JSON writer turns into null.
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

// Carries a flag for the key and has no field for its text, so the key cannot slip into the answer
// by way of this type.
struct StoredCredentials {
  std::string BusinessID;
  bool Configured = true;
  bool HasApiKey = false;
  template <class V>
  void describe(V& v) {
    v("businessId", BusinessID);
    v("configured", Configured);
    v("hasApiKey", HasApiKey);
  }
};

struct NoCredentials {
  bool Configured = false;
  template <class V>
  void describe(V& v) {
    v("configured", Configured);
  }
};

}  // namespace

// ---- Printers ------------------------------------------------------------------------

void Server::Impl::handlePrinterScan(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  // No qualifying printer is written as null, as the UI expects.
  printerList(ex.reply, printerService->ScanLocalPrinters(), true);
}

void Server::Impl::handlePrinterScanNetwork(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  // Without a "subnet" parameter the service receives an empty string. An empty result stays an
  // empty array here, unlike the local scan.
  printerList(ex.reply, printerService->ScanNetworkPrinters(queryValue(ex.rawQuery, "subnet")), false);
}

void Server::Impl::handlePrinterScanAll(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  printerList(ex.reply, printerService->ScanAllPrinters(), false);
}

void Server::Impl::handlePrinterByID(Exchange& ex) {
  // Splits what follows the prefix: "/api/printer/abc/test" gives "abc" and "test". Indexing the
  // first piece relies on split returning at least one, even for an empty remainder.
  std::vector<std::string> pieces =
      split(std::string_view(ex.path).substr(std::string_view("/api/printer/").size()), '/');
  const std::string& id = pieces[0];
  if (id.empty()) {
    jsonError(ex.reply, "Printer ID required", http::status::bad_request);
    return;
  }
  // Only the second piece selects the action; further pieces are ignored, so "abc/test/x" is still
  // a test of "abc". Each action checks its own method, because test pages take POST and the reads
  // take GET.
  std::string action = pieces.size() > 1 ? pieces[1] : std::string();
  if (action == "test") {
    if (refuseMethod(ex, {"POST"})) return;
    logPrintf("API: Test print request for %s", id.c_str());
    // The page comes out in the printer's character settings; one that cannot be read
    // prints the page as it always did.
    auto stored = configService->GetPrinterConfig(id);
    // A failed read and a missing record are treated alike: both fall back to default character
    // settings, so a test print does not depend on a saved configuration.
    const auto characters = stored && *stored ? printer::characterSettingsOf(**stored) : escpos::CharacterSettings{};
    replyOutcome(ex.reply, printerService->TestPrint(id, characters));
    return;
  }
  if (action == "test-characters") {
    if (refuseMethod(ex, {"POST"})) return;
    handleCharacterTest(ex, id);
    return;
  }
  if (action == "validate") {
    if (refuseMethod(ex, {"GET"})) return;
    // A printer that does not validate is a result, not a failure: the answer is {"valid":false}
    // rather than an error status.
    jsonResponse(ex.reply, Valid{printerService->ValidateConnection(id)});
    return;
  }
  // Reached with no action, and also with one not named above, so "/api/printer/abc/other" answers
  // with the printer "abc" itself.
  if (refuseMethod(ex, {"GET"})) return;
  auto printer = printerService->GetPrinter(id);
  if (!printer) {
    jsonError(ex.reply, "Printer not found", http::status::not_found);
    return;
  }
  jsonResponse(ex.reply, *printer);
}

// ---- Printer configurations -----------------------------------------------------------

void Server::Impl::handleConfigPrinters(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "POST"})) return;
  if (ex.method() == "GET") {
    auto configs = configService->LoadPrinterConfigs();
    if (!configs) return internalError(ex.reply, configs.error());
    jsonResponse(ex.reply, *configs);
    return;
  }
  auto record = decodeBody<config::PrinterConfig>(ex);
  if (!record) return;
  // Character values the printer would not understand are refused, not stored.
  const auto& settings = record->PrintSettings;
  // The conversion is run only to see whether it fails. Its result is dropped, and the record is
  // saved with the texts it arrived with.
  if (auto characters = escpos::characterSettingsFrom(settings.Characters, settings.PrinterFamily); !characters) {
    jsonError(ex.reply, characters.error().message(), http::status::bad_request);
    return;
  }
  replyOutcome(ex.reply, configService->SavePrinterConfig(*record));
}

// Picks the family in this order: the one named in the body, then the one in the stored record,
// then Epson. The caller has already checked the method and that `id` is not empty.
void Server::Impl::handleCharacterTest(Exchange& ex, const std::string& id) {
  logPrintf("API: Character test request for %s", id.c_str());
  // The family to test: the one the body names (the dialog may not have saved it yet),
  // else the stored one.
  std::string requested;
  // The body is optional, but decodeBody would answer an empty one with 400, so it is called only
  // when there is something to decode. A body that is present must still be valid JSON of the
  // right shape.
  if (!ex.request.body().empty()) {
    auto request = decodeBody<CharacterTestRequest>(ex);
    if (!request) return;
    requested = request->PrinterFamily;
  }
  // This value stands when the body names no family and no record is stored for the printer.
  escpos::PrinterFamily family = escpos::PrinterFamily::Epson;
  if (!requested.empty()) {
    // The character values are left empty because only the family name is to be checked here; a
    // name that is not accepted gives 400 before the printer is used.
    auto named = escpos::characterSettingsFrom("", requested);
    if (!named) {
      jsonError(ex.reply, named.error().message(), http::status::bad_request);
      return;
    }
    family = named->family;
  } else {
    auto stored = configService->GetPrinterConfig(id);
    // A store that cannot be read ends this request with 500, whereas the plain test page carries
    // on with defaults: guessing the family would make the outcome of this test misleading.
    if (!stored) return internalError(ex.reply, stored.error());
    if (*stored) family = printer::characterSettingsOf(**stored).family;
  }
  replyOutcome(ex.reply, printerService->TestCharacters(id, family));
}

void Server::Impl::handleConfigPrinterByID(Exchange& ex) {
  // Unlike the /api/printer/ route, the remainder is not split, so an id containing slashes stays
  // whole: "a/b" is one id.
  std::string id = ex.path.substr(std::string_view("/api/config/printers/").size());
  if (id.empty()) {
    jsonError(ex.reply, "Printer ID required", http::status::bad_request);
    return;
  }
  if (refuseMethod(ex, {"GET", "DELETE"})) return;
  if (ex.method() == "GET") {
    auto record = configService->GetPrinterConfig(id);
    if (!record) return internalError(ex.reply, record.error());
    // The read worked but found no record, hence 404; a failed read was answered with 500 just
    // above.
    if (!*record) {
      jsonError(ex.reply, "Printer config not found", http::status::not_found);
      return;
    }
    jsonResponse(ex.reply, **record);
    return;
  }
  replyOutcome(ex.reply, configService->RemovePrinterConfig(id));
}

// ---- Credentials and UI settings ------------------------------------------------------

void Server::Impl::handleConfigAPI(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "POST", "DELETE"})) return;
  if (ex.method() == "GET") {
    auto stored = configService->LoadApiConfig();
    if (!stored) return internalError(ex.reply, stored.error());
    if (!*stored) {
      // Having no credentials is reported as {"configured":false} in a normal answer, so the UI
      // need not treat a fresh installation as an error.
      jsonResponse(ex.reply, NoCredentials{});
      return;
    }
    // The key itself never leaves the agent.
    jsonResponse(ex.reply, StoredCredentials{(*stored)->BusinessID, true, !(*stored)->ApiKey.empty()});
    return;
  }
  if (ex.method() == "POST") {
    decodeAndApply<config::ApiConfig>(
        ex, [&](const config::ApiConfig& body) { return configService->SaveApiConfig(body.ApiKey, body.BusinessID); });
    return;
  }
  // What remains is DELETE, since the other two accepted methods have returned.
  replyOutcome(ex.reply, configService->RemoveApiConfig());
}

void Server::Impl::handleConfigSettings(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "POST"})) return;
  if (ex.method() == "GET") {
    auto settings = configService->LoadAppSettings();
    if (!settings) return internalError(ex.reply, settings.error());
    jsonResponse(ex.reply, *settings);
    return;
  }
  // The lambda runs only with settings that decoded; its Result decides between {"success":true}
  // and a 500.
  decodeAndApply<config::AppSettings>(
      ex, [&](const config::AppSettings& settings) { return configService->SaveAppSettings(settings); });
}

// ---- The order stream and the queue ---------------------------------------------------

void Server::Impl::handleSSEConnect(Exchange& ex) {
  if (refuseMethod(ex, {"POST"})) return;
  decodeAndApply<config::ApiConfig>(ex, [&](const config::ApiConfig& body) -> Result<void> {
    // Saving comes first, so the processor is started with the new credentials already in the
    // store. If saving fails, the error goes out as a 500 and Start is not called.
    if (auto r = configService->SaveApiConfig(body.ApiKey, body.BusinessID); !r) return r;
    // The stream connects in the background; its outcome shows in the status, not here.
    orderProcessor->Start();
    return {};
  });
}

void Server::Impl::handleSSEDisconnect(Exchange& ex) {
  if (refuseMethod(ex, {"POST"})) return;
  // Only the processor is stopped; this handler leaves the stored credentials in place, so a later
  // start can use them.
  orderProcessor->Stop();
  jsonSuccess(ex.reply);
}

void Server::Impl::handleSSEStatus(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, StreamStatus{sseClient->IsConnected(), std::string(sse::toString(sseClient->Status()))});
}

void Server::Impl::handleOrderStatus(Exchange& ex) {
  if (refuseMethod(ex, {"GET"})) return;
  jsonResponse(ex.reply, orderProcessor->GetStatus());
}

void Server::Impl::handleOrderQueue(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "DELETE"})) return;
  if (ex.method() == "GET") {
    jsonResponse(ex.reply, orderProcessor->GetQueue());
    return;
  }
  // Only DELETE reaches this point, GET having returned the queue above.
  orderProcessor->ClearQueue();
  jsonSuccess(ex.reply);
}

}  // namespace brivex::api
