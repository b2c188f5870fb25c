/*
 * Keeps printer records, credentials, UI settings and a logo as separate files in one directory,
 * going to disk on every load. Loads hold the lock shared and changes hold it exclusively, while
 * the Unsafe helpers take no lock, so that a change can load, edit and write the printer list
 * under one hold. An absent file gives an empty or default result; other failures come back
 * wrapped with what was being done.
 */
#include "config/config_service.hpp"

#include <filesystem>
#include <mutex>

#include "common/file_util.hpp"
#include "common/path_text.hpp"

namespace brivex::config {

namespace {

bool isMissing(const Error& e) { return e.is(std::errc::no_such_file_or_directory); }

std::string joinPath(const std::string& dir, const char* name) {
  return utf8FromPath((pathFromUtf8(dir) / name).lexically_normal());
}

// Reads and decodes one stored record or list; `missing` is set instead of failing
// when the file does not exist.
template <class T>
Result<T> loadFile(const std::string& path, const char* readContext, const char* parseContext, bool& missing) {
  // The flag tells an absent file from a stored one that happens to decode to default values, as
  // the returned T{} alone could not.
  missing = false;
  auto text = readFile(path);
  if (!text) {
    if (isMissing(text.error())) {
      missing = true;
      return T{};
    }
    return fail(Error::wrap(readContext, text.error()));
  }
  auto value = json::unmarshal<T>(*text);
  // A file that exists but does not parse is an error, not an empty list; otherwise the next
  // printer save would overwrite it with a single record.
  if (!value) return fail(Error::wrap(parseContext, value.error()));
  return value;
}

}  // namespace

Result<std::unique_ptr<Service>> Service::NewService(const std::string& customConfigDir) {
  std::string dir = customConfigDir.empty() ? GetDefaultConfigDir() : customConfigDir;
  if (auto made = makeDirectories(dir, kPublicDirectoryMode); !made) {
    return fail(Error::wrap("failed to create config directory", made.error()));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Service>(new Service(dir));
}

// The paths are built from the member, not from the parameter, which has been moved from by then.
// This relies on configDir_ being declared before the path members.
Service::Service(std::string configDir)
    : configDir_(std::move(configDir)),
      printerConfigPath_(joinPath(configDir_, kPrinterConfigFileName)),
      apiConfigPath_(joinPath(configDir_, kApiConfigFileName)),
      appSettingsPath_(joinPath(configDir_, kAppSettingsFileName)),
      logoPath_(joinPath(configDir_, kLogoFileName)) {}

Result<std::vector<PrinterConfig>> Service::LoadPrinterConfigs() const {
  std::shared_lock lock(mu_);
  return loadPrinterConfigsUnsafe();
}

// The caller must hold mu_, shared or exclusive. The mutex is not recursive, so a change that
// already holds it must use this and not LoadPrinterConfigs. The missing flag is dropped here
// because an absent file simply means no printers.
Result<std::vector<PrinterConfig>> Service::loadPrinterConfigsUnsafe() const {
  bool missing = false;
  return loadFile<std::vector<PrinterConfig>>(printerConfigPath_, "failed to read printer config",
                                              "failed to parse printer config", missing);
}

Result<void> Service::savePrinterConfigsUnsafe(const std::vector<PrinterConfig>& configs) {
  std::string text = json::marshalIndent(configs);
  if (auto written = writeFileAtomic(printerConfigPath_, text, kPublicFileMode); !written) {
    return fail(Error::wrap("failed to write printer config", written.error()));
  }
  return {};
}

Result<void> Service::SavePrinterConfig(const PrinterConfig& config) {
  // The exclusive lock covers both the load and the write. Without it two saves could start from
  // the same list, and the later write would lose the earlier one's record.
  std::unique_lock lock(mu_);
  auto configs = loadPrinterConfigsUnsafe();
  // Returning before any write leaves a file that could not be read or parsed as it was.
  if (!configs) return fail(configs.error());
  bool replaced = false;
  for (auto& existing : *configs) {
    if (existing.PrinterID == config.PrinterID) {
      existing = config;
      replaced = true;
      // With stored ids A, B, A, saving A replaces the record at index 0 and leaves the one at
      // index 2 alone.
      break;
    }
  }
  if (!replaced) configs->push_back(config);
  return savePrinterConfigsUnsafe(*configs);
}

Result<void> Service::RemovePrinterConfig(const std::string& printerID) {
  std::unique_lock lock(mu_);
  auto configs = loadPrinterConfigsUnsafe();
  if (!configs) return fail(configs.error());
  std::vector<PrinterConfig> kept;
  kept.reserve(configs->size());
  for (auto& existing : *configs) {
    // Unlike a save, this acts on duplicates too: removing A from A, B, A leaves just B. The
    // remaining records keep their order.
    if (existing.PrinterID != printerID) kept.push_back(std::move(existing));
  }
  return savePrinterConfigsUnsafe(kept);
}

// Takes no lock of its own: LoadPrinterConfigs locks and unlocks, and the search runs on the
// returned list, from which the match can be moved out.
Result<std::optional<PrinterConfig>> Service::GetPrinterConfig(const std::string& printerID) const {
  auto configs = LoadPrinterConfigs();
  if (!configs) return fail(configs.error());
  for (auto& config : *configs) {
    if (config.PrinterID == printerID) return std::optional<PrinterConfig>(std::move(config));
  }
  return std::optional<PrinterConfig>();
}

Result<std::vector<PrinterConfig>> Service::GetActivePrinterConfigs() const {
  auto configs = LoadPrinterConfigs();
  if (!configs) return fail(configs.error());
  std::vector<PrinterConfig> active;
  for (auto& config : *configs) {
    if (config.IsActive) active.push_back(std::move(config));
  }
  return active;
}

Result<void> Service::SaveApiConfig(const std::string& apiKey, const std::string& businessID) {
  std::unique_lock lock(mu_);
  ApiConfig config{apiKey, businessID};
  // This file holds the API key, so it gets the secret file mode instead of the public one used
  // for the other files.
  if (auto written = writeFileAtomic(apiConfigPath_, json::marshalIndent(config), kSecretFileMode, FileAccess::Exactly);
      !written) {
    return fail(Error::wrap("failed to write API config", written.error()));
  }
  return {};
}

Result<std::optional<ApiConfig>> Service::LoadApiConfig() const {
  std::shared_lock lock(mu_);
  bool missing = false;
  auto config = loadFile<ApiConfig>(apiConfigPath_, "failed to read API config", "failed to parse API config", missing);
  if (!config) return fail(config.error());
  // Without this check, absent credentials would look like a stored record with an empty key and
  // business id.
  if (missing) return std::optional<ApiConfig>();
  return std::optional<ApiConfig>(std::move(*config));
}

namespace {

Result<void> removeFile(const std::string& path, const char* context) {
  std::error_code ec;
  std::filesystem::remove(pathFromUtf8(path), ec);
  // The error_code overload reports failure here instead of throwing. An absent file counts as
  // removed, so removing twice succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(Error::wrap(context, Error("remove " + path + ": " + ec.message(), ec)));
  }
  return {};
}

}  // namespace

Result<void> Service::RemoveApiConfig() {
  std::unique_lock lock(mu_);
  return removeFile(apiConfigPath_, "failed to remove API config");
}

Result<void> Service::SaveLogo(std::string_view png) {
  std::unique_lock lock(mu_);
  if (auto written = writeFileAtomic(logoPath_, png, kPublicFileMode); !written) {
    return fail(Error::wrap("failed to write logo", written.error()));
  }
  return {};
}

Result<std::optional<std::string>> Service::LoadLogo() const {
  std::shared_lock lock(mu_);
  auto bytes = readFile(logoPath_);
  if (!bytes) {
    // The logo is raw bytes, not JSON, so it bypasses loadFile and tests for an absent file
    // itself.
    if (isMissing(bytes.error())) return std::optional<std::string>();
    return fail(Error::wrap("failed to read logo", bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> Service::RemoveLogo() {
  std::unique_lock lock(mu_);
  return removeFile(logoPath_, "failed to remove logo");
}

Result<void> Service::SaveAppSettings(const AppSettings& settings) {
  std::unique_lock lock(mu_);
  if (auto written = writeFileAtomic(appSettingsPath_, json::marshalIndent(settings), kPublicFileMode); !written) {
    return fail(Error::wrap("failed to write app settings", written.error()));
  }
  return {};
}

Result<AppSettings> Service::LoadAppSettings() const {
  std::shared_lock lock(mu_);
  bool missing = false;
  auto settings =
      loadFile<AppSettings>(appSettingsPath_, "failed to read app settings", "failed to parse app settings", missing);
  if (!settings) return fail(settings.error());
  // The defaults are spelled out because the T{} from loadFile would have MinimizeToTray false.
  // They apply only when the file is absent.
  if (missing) return AppSettings{false, true};
  return settings;
}

}  // namespace brivex::config
