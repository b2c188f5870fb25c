#pragma once
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace brivex::config {

/// Per-printer print settings. The keys after "alignment" are written only when set, so a
/// printer configured without them keeps its file and its printing as they were.
struct PrintSettings {
  std::int64_t PaperWidth = 0;
  std::int64_t FontSize = 0;
  std::string Alignment;
  /// "utf8", "ascii", "auto" or a table name ("cp858", ...); empty: "utf8".
  std::string Characters;
  /// "epson", "star" or "clone"; empty: "epson".
  std::string PrinterFamily;
  /// Sound the buzzer after each staff ticket.
  bool Beep = false;
  /// Print the site's logo at the top of customer and kiosk receipts.
  bool Logo = false;
  /// The dots the logo may take across; 0: as the paper width says (384 at 58 mm, 576
  /// at 80 mm).
  std::int64_t LogoDots = 0;

  template <class V>
  void describe(V& v) {
    v("paperWidth", PaperWidth);
    v("fontSize", FontSize);
    v("alignment", Alignment);
    v("characters", Characters, json::omitEmpty);
    v("printerFamily", PrinterFamily, json::omitEmpty);
    v("beep", Beep, json::omitEmpty);
    v("logo", Logo, json::omitEmpty);
    v("logoDots", LogoDots, json::omitEmpty);
  }
  bool operator==(const PrintSettings&) const = default;
};

/// The stored configuration of one printer.
struct PrinterConfig {
  std::string PrinterID;
  std::string FriendlyName;
  bool IsActive = false;
  /// Absent (written as null) when the record arrived without purposes; [] when empty.
  std::optional<std::vector<std::string>> Purposes;
  config::PrintSettings PrintSettings;
  /// Left out of the JSON when empty.
  std::string KioskID;
  /// The saved printer that prints this one's tickets when it cannot; left out of the
  /// JSON when empty (no backup).
  std::string BackupPrinterID;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    v("friendlyName", FriendlyName);
    v("isActive", IsActive);
    v("purposes", Purposes);
    v("printSettings", PrintSettings);
    v("kioskId", KioskID, json::omitEmpty);
    v("backupPrinterId", BackupPrinterID, json::omitEmpty);
  }
  bool operator==(const PrinterConfig&) const = default;
};

/// The platform credentials.
struct ApiConfig {
  std::string ApiKey;
  std::string BusinessID;

  template <class V>
  void describe(V& v) {
    v("apiKey", ApiKey);
    v("businessId", BusinessID);
  }
  bool operator==(const ApiConfig&) const = default;
};

/// Two UI flags, stored for the management UI.
struct AppSettings {
  bool AutoStart = false;
  bool MinimizeToTray = false;

  template <class V>
  void describe(V& v) {
    v("autoStart", AutoStart);
    v("minimizeToTray", MinimizeToTray);
  }
  bool operator==(const AppSettings&) const = default;
};

/// The default configuration directory of this platform (see README).
std::string GetDefaultConfigDir();

/// The store's files in its directory.
inline constexpr const char* kPrinterConfigFileName = "printers.json";
inline constexpr const char* kApiConfigFileName = "api_config.json";
inline constexpr const char* kAppSettingsFileName = "settings.json";
inline constexpr const char* kLogoFileName = "logo.png";

/// The configuration store: printers.json, api_config.json, settings.json and logo.png
/// in one directory. Keeps nothing in memory: every call reads or writes its file. Writes go
/// through a temporary file renamed over the old one, so a failed write leaves the
/// previous content whole. One read/write lock guards all three files.
class Service {
 public:
  /// Opens the store in `customConfigDir`, or the default directory when empty, creating
  /// it with missing parents. Error: "failed to create config directory: %w".
  static Result<std::unique_ptr<Service>> NewService(const std::string& customConfigDir);

  const std::string& ConfigDir() const { return configDir_; }

  Result<std::vector<PrinterConfig>> LoadPrinterConfigs() const;
  /// Replaces the first record with the same id in place, or appends.
  Result<void> SavePrinterConfig(const PrinterConfig& config);
  /// Removes every record with this id; rewrites the file even when none matched.
  Result<void> RemovePrinterConfig(const std::string& printerID);
  /// The first record with exactly this id, or none.
  Result<std::optional<PrinterConfig>> GetPrinterConfig(const std::string& printerID) const;
  /// The active records in file order.
  Result<std::vector<PrinterConfig>> GetActivePrinterConfigs() const;

  Result<void> SaveApiConfig(const std::string& apiKey, const std::string& businessID);
  /// None without error when no credentials are stored.
  Result<std::optional<ApiConfig>> LoadApiConfig() const;
  /// Succeeds when the file is already gone.
  Result<void> RemoveApiConfig();

  Result<void> SaveAppSettings(const AppSettings& settings);
  /// Defaults (AutoStart false, MinimizeToTray true) when the file does not exist.
  Result<AppSettings> LoadAppSettings() const;

  /// Stores the site's logo as given (the caller has checked it is one).
  Result<void> SaveLogo(std::string_view png);
  /// The stored logo's bytes; none without error when there is none.
  Result<std::optional<std::string>> LoadLogo() const;
  /// Succeeds when there is no logo.
  Result<void> RemoveLogo();

 private:
  explicit Service(std::string configDir);
  Result<std::vector<PrinterConfig>> loadPrinterConfigsUnsafe() const;
  Result<void> savePrinterConfigsUnsafe(const std::vector<PrinterConfig>& configs);

  std::string configDir_;
  std::string printerConfigPath_;
  std::string apiConfigPath_;
  std::string appSettingsPath_;
  std::string logoPath_;
  mutable std::shared_mutex mu_;
};

}  // namespace brivex::config
