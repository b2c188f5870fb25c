#pragma once
// The systemd unit that registers the agent as the service "BrivexPrinter", and where
// it is installed.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace brivex::service {

/// File name of the unit (`systemctl start brivex-printer`).
inline constexpr std::string_view UnitName = "brivex-printer.service";

/// Where the Debian package installs its unit, whatever `SystemdSettings` says: with
/// the package installed, -install refuses and leaves the service to the package.
inline constexpr std::string_view PackageUnitPath = "/lib/systemd/system/brivex-printer.service";

/// Where the unit goes and which systemctl manages it: $BRIVEX_SYSTEMD_UNIT_DIR (default
/// /etc/systemd/system) and $BRIVEX_SYSTEMCTL (default "systemctl", looked up in PATH).
struct SystemdSettings {
  std::string unitDir;
  std::string systemctl;

  static SystemdSettings fromEnvironment();
};

/// The unit's text for the executable at `executablePath` (absolute): a Type=notify
/// service started without arguments after the network and CUPS, restarted after a
/// failure, its configuration in the state directory /var/lib/brivex-printer, enabled
/// for multi-user.target. An error for a path systemd would not start (control characters,
/// quotes, backslashes).
Result<std::string> systemdUnit(const std::string& executablePath);

}  // namespace brivex::service
