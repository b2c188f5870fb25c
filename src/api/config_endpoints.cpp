/*
 * Serves the stored configuration over HTTP, with the config service as the only state behind it.
 * Each handler first refuses methods it does not take, then either reads from the store and writes
 * JSON (or the logo's PNG bytes), or checks the request and passes it to one store operation. Bad
 * input is answered with 400 before anything is saved, and a store failure with 500. Where nothing
 * is stored, a single printer record or the logo gives 404, while credentials give a normal answer
 * saying so.
 */
#include "api/config_endpoints.hpp"

#include "api/endpoint_steps.hpp"
#include "common/logger.hpp"
#include "config/config_service.hpp"
#include "escpos/character_settings.hpp"
#include "escpos/logo.hpp"

namespace brivex::api {

namespace {

// Reports whether a key is stored, not the key, so the UI can show the state without receiving the
// secret.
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

// The printers path is registered twice: without the trailing slash it means the whole collection,
// with it one record named by the rest of the path.
void ConfigEndpoints::addRoutes(Routes& routes) {
  routes.blocking("/api/config/printers", [this](Exchange& ex) { printers(ex); });
  routes.blocking("/api/config/printers/", [this](Exchange& ex) { printerByID(ex); });
  routes.blocking("/api/config/api", [this](Exchange& ex) { credentials(ex); });
  routes.blocking("/api/config/settings", [this](Exchange& ex) { settings(ex); });
  routes.blocking("/api/config/logo", [this](Exchange& ex) { logo(ex); });
}

// The comparison is exact, so only the logo path itself gets the larger limit. It is the same
// constant the logo code uses, which keeps the two from drifting apart.
std::size_t ConfigEndpoints::bodyLimitFor(std::string_view path) {
  return path == "/api/config/logo" ? escpos::kMaxLogoBytes : 0;
}

// GET lists the records. POST runs its checks one after another and answers with the first that
// fails, so a record reaches the store only after passing them all.
void ConfigEndpoints::printers(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "POST"})) return;
  if (ex.method() == "GET") {
    auto configs = configs_.LoadPrinterConfigs();
    if (!configs) return internalError(ex.reply, configs.error());
    jsonResponse(ex.reply, *configs);
    return;
  }
  auto record = decodeBody<config::PrinterConfig>(ex);
  if (!record) return;
  // Character values the printer would not understand are refused, not stored.
  const auto& settings = record->PrintSettings;
  // The converted settings are used only for their error; the record is saved with the texts as
  // they were sent.
  if (auto characters = escpos::characterSettingsFrom(settings.Characters, settings.PrinterFamily); !characters) {
    jsonError(ex.reply, characters.error().message(), http::status::bad_request);
    return;
  }
  // Both ends are accepted: 0 and 2048 pass, -1 and 2049 are refused.
  if (settings.LogoDots < 0 || settings.LogoDots > 2048) {
    jsonError(ex.reply, "logoDots must be between 0 and 2048", http::status::bad_request);
    return;
  }
  // A printer cannot stand in for itself: its backup is another saved printer.
  if (!record->BackupPrinterID.empty() && record->BackupPrinterID == record->PrinterID) {
    jsonError(ex.reply, "backupPrinterId must name another printer", http::status::bad_request);
    return;
  }
  replyOutcome(ex.reply, configs_.SavePrinterConfig(*record));
}

void ConfigEndpoints::printerByID(Exchange& ex) {
  // Everything after the prefix is the id, slashes included: "/api/config/printers/a/b" asks for
  // "a/b".
  std::string id = ex.path.substr(std::string_view("/api/config/printers/").size());
  if (id.empty()) {
    jsonError(ex.reply, "Printer ID required", http::status::bad_request);
    return;
  }
  if (refuseMethod(ex, {"GET", "DELETE"})) return;
  if (ex.method() == "GET") {
    auto record = configs_.GetPrinterConfig(id);
    if (!record) return internalError(ex.reply, record.error());
    // Two levels of outcome: the outer one failed when the store could not be read (500), the
    // inner one is empty when no such record exists (404).
    if (!*record) {
      jsonError(ex.reply, "Printer config not found", http::status::not_found);
      return;
    }
    jsonResponse(ex.reply, **record);
    return;
  }
  replyOutcome(ex.reply, configs_.RemovePrinterConfig(id));
}

void ConfigEndpoints::credentials(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "POST", "DELETE"})) return;
  if (ex.method() == "GET") {
    auto stored = configs_.LoadApiConfig();
    if (!stored) return internalError(ex.reply, stored.error());
    if (!*stored) {
      // Missing credentials are a normal state before setup, so this is {"configured":false} and
      // not a 404.
      jsonResponse(ex.reply, NoCredentials{});
      return;
    }
    // The key itself never leaves the agent.
    jsonResponse(ex.reply, StoredCredentials{(*stored)->BusinessID, true, !(*stored)->ApiKey.empty()});
    return;
  }
  if (ex.method() == "POST") {
    decodeAndApply<config::ApiConfig>(
        ex, [&](const config::ApiConfig& body) { return configs_.SaveApiConfig(body.ApiKey, body.BusinessID); });
    return;
  }
  // Only DELETE gets this far, as refuseMethod has turned away everything but the three methods.
  replyOutcome(ex.reply, configs_.RemoveApiConfig());
}

void ConfigEndpoints::settings(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "POST"})) return;
  if (ex.method() == "GET") {
    auto settings = configs_.LoadAppSettings();
    if (!settings) return internalError(ex.reply, settings.error());
    jsonResponse(ex.reply, *settings);
    return;
  }
  // An undecodable body is answered with 400 inside decodeAndApply, and the lambda is then not
  // run.
  decodeAndApply<config::AppSettings>(
      ex, [&](const config::AppSettings& settings) { return configs_.SaveAppSettings(settings); });
}

}  // namespace brivex::api

namespace brivex::api {

void ConfigEndpoints::logo(Exchange& ex) {
  if (refuseMethod(ex, {"GET", "PUT", "DELETE"})) return;
  if (ex.method() == "GET") {
    auto stored = configs_.LoadLogo();
    if (!stored) return internalError(ex.reply, stored.error());
    if (!*stored) {
      jsonError(ex.reply, "No logo stored", http::status::not_found);
      return;
    }
    ex.reply.headers.set(http::field::content_type, "image/png");
    ex.reply.headers.set(http::field::cache_control, "no-store");
    // The bytes are moved out of the local result, so the image is not copied again.
    ex.reply.setBody(std::move(**stored));
    return;
  }
  if (ex.method() == "PUT") {
    // The header is read before anything is decoded; then the whole file is decoded
    // once, so a damaged one is refused here rather than left off every receipt.
    const std::string& body = ex.request.body();
    auto image = escpos::decodeLogo(body);
    if (!image) {
      logPrintf("Logo refused: %s", image.error().message().c_str());
      jsonError(ex.reply, image.error().message(), http::status::bad_request);
      return;
    }
    // The file is stored as it was uploaded; the decoded image served only as the check.
    replyOutcome(ex.reply, configs_.SaveLogo(body));
    return;
  }
  replyOutcome(ex.reply, configs_.RemoveLogo());
}

}  // namespace brivex::api
