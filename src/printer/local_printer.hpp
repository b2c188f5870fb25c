#pragma once
// How a local printer found through the spooler is classified. The same rules serve
// every spooler backend, so a printer gets the same type on every platform.

#include <string>
#include <string_view>

#include "printer/printer.hpp"

namespace brivex::printer {

/// True for printers that make files or notes instead of paper (PDF, XPS, fax,
/// OneNote, ...): the lower-cased name contains one of their keywords anywhere.
bool isVirtualPrinter(std::string_view name);

/// "thermal" when the lower-cased name suggests a receipt printer ("pos", "receipt",
/// "epson", ... anywhere in it), "inkjet" otherwise.
std::string determinePrinterTypeWin(std::string_view name);

/// "lpt", "usb" or "network" from the lower-cased port name: begins with "lpt" -> "lpt";
/// contains "usb" -> "usb"; contains "ip_" or "tcp" -> "network"; otherwise "usb".
std::string determineConnectionType(std::string_view portName);

/// The record of a printer the spooler listed: id and name are the spooler's name,
/// status "online", type and connection type from the rules above.
Printer localPrinterRecord(const std::string& name, const std::string& portName);

}  // namespace brivex::printer
