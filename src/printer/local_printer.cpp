/*
 * Classifies a spooler's printers by searching lower-cased names and port names for fixed
 * keywords. localPrinterRecord combines the results into one Printer. No device is asked, so type
 * and connection are guesses from text.
 */
#include "printer/local_printer.hpp"

#include <array>

#include "common/strings.hpp"

namespace brivex::printer {

namespace {

// Entries must be lower case: the name is lower-cased before the search, so a capital here would
// never match.
constexpr std::array<std::string_view, 11> virtualKeywords = {
    "microsoft print to pdf",
    "microsoft xps document writer",
    "onenote",
    "fax",
    "send to onenote",
    "adobe pdf",
    "pdfcreator",
    "cutepdf",
    "bullzip",
    "dopdf",
    "foxit reader pdf",
};

// Short entries also match inside words: "Deposit Desk" contains "pos" and becomes "thermal".
constexpr std::array<std::string_view, 8> thermalKeywords = {"thermal", "pos", "receipt", "epson",
                                                             "star",    "esc", "tc33",    "gsan"};

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& keywords) {
  for (auto keyword : keywords) {
    if (contains(text, keyword)) return true;
  }
  return false;
}

}  // namespace

bool isVirtualPrinter(std::string_view name) { return containsAny(toLowerAscii(name), virtualKeywords); }

std::string determinePrinterTypeWin(std::string_view name) {
  return containsAny(toLowerAscii(name), thermalKeywords) ? "thermal" : "inkjet";
}

std::string determineConnectionType(std::string_view portName) {
  const std::string port = toLowerAscii(portName);
  if (startsWith(port, "lpt")) return "lpt";
  if (contains(port, "usb")) return "usb";
  if (contains(port, "ip_") || contains(port, "tcp")) return "network";
  // A port that matches no rule, such as "COM1:", counts as "usb".
  return "usb";
}

Printer localPrinterRecord(const std::string& name, const std::string& portName) {
  Printer p;
  // The spooler's name doubles as the id, so renaming the queue gives a different id.
  p.ID = name;
  p.Name = name;
  p.PortName = portName;
  p.Type = determinePrinterTypeWin(name);
  p.ConnectionType = determineConnectionType(portName);
  p.Status = "online";
  return p;
}

}  // namespace brivex::printer
