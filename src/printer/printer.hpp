#pragma once
#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace brivex::printer {

/// One known printer. Copied by value everywhere: the registry keeps its own copies
/// and hands out copies. Also the JSON object the local API returns for printers.
struct Printer {
  /// The printer id: a local printer's spooler name, or "network_<address>_<port>".
  std::string ID{};
  /// Display name. For a discovered local printer the spooler's name; for a record
  /// added from the configuration the configured friendly name.
  std::string Name{};
  /// Local printers: the spooler's port (on CUPS the device URI); empty otherwise.
  std::string PortName{};
  /// Carried; nothing in the agent fills it.
  std::string FriendlyName{};
  /// "thermal" or "inkjet" for discovered printers; empty otherwise.
  std::string Type{};
  /// Carried; always false here (whether a printer is used is configuration).
  bool IsActive = false;
  /// "usb", "lpt" or "network".
  std::string ConnectionType{};
  /// "online" for discovered printers, "unknown" for configured ones, else empty.
  std::string Status{};
  /// Network printers: the address as an IP literal (IPv4 dotted or IPv6).
  std::string IPAddress{};
  /// Network printers: the TCP port.
  std::int64_t Port = 0;

  template <class V>
  void describe(V& v) {
    v("id", ID);
    v("name", Name);
    v("portName", PortName, json::omitEmpty);
    v("friendlyName", FriendlyName, json::omitEmpty);
    v("type", Type);
    v("isActive", IsActive);
    v("connectionType", ConnectionType);
    v("status", Status, json::omitEmpty);
    v("ipAddress", IPAddress, json::omitEmpty);
    v("port", Port, json::omitEmpty);
  }
  bool operator==(const Printer&) const = default;
};

}  // namespace brivex::printer
