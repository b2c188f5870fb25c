/*
 * Builds, reads and classifies printer id text. parseNetworkID reverses networkPrinterID as long
 * as the address has no "_", since it splits there. Ports go through parseDecimal, which reports
 * bad text as no value instead of an error.
 */
#include "printer/network_id.hpp"

#include <charconv>

#include "common/strings.hpp"

namespace brivex::printer {

namespace {

// A decimal integer with an optional sign and nothing else, like the ids' writers
// produce; anything else (empty, spaces, overflow) is not a number.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches empty text and a lone sign.
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // from_chars stops at the first non-digit and still succeeds, so the end check is what rejects
  // "9100x". A second sign, as in "+-5", fails too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    // INT64_MIN's magnitude is one more than INT64_MAX, so it is returned directly; negating the
    // cast would overflow.
    return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<NetworkAddress> parseNetworkID(std::string_view id) {
  auto pieces = split(id, '_');
  if (pieces.size() < 3) return std::nullopt;
  NetworkAddress address;
  address.IPAddress = pieces[1];
  address.Port = parseDecimal(pieces.back()).value_or(defaultNetworkPort);
  return address;
}

std::string inferConnectionType(std::string_view printerID) {
  if (startsWith(printerID, "network_")) return "network";
  // Tested after the network prefix, so "network_LPT1_9100" stays "network".
  if (startsWith(printerID, "lpt_") || contains(printerID, "LPT")) return "lpt";
  return "usb";
}

std::string joinHostPort(std::string_view address, std::int64_t port) {
  std::string out;
  // Brackets keep an IPv6 address's own colons apart from the one before the port.
  if (contains(address, ":")) {
    out.append("[").append(address).append("]");
  } else {
    out.append(address);
  }
  return out.append(":").append(std::to_string(port));
}

std::string networkPrinterID(std::string_view address, std::int64_t port) {
  return std::string("network_").append(address).append("_").append(std::to_string(port));
}

}  // namespace brivex::printer
