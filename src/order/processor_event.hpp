#pragma once
// What the order processor reports as it works: one record per happening, forwarded
// by the local API to every connected browser.

#include <string>
#include <vector>

#include "common/json.hpp"
#include "order/order_book.hpp"

namespace brivex::order {

/// The event types, all that exist.
inline constexpr const char* kEventOrderReceived = "order:received";
inline constexpr const char* kEventOrderProcessed = "order:processed";
inline constexpr const char* kEventOrderFailed = "order:failed";
/// A print of the order waits for its printer, which cannot print now: `printers` lists
/// the printers it waits for; the order's outcome follows once they printed it (or the
/// hold ran out).
inline constexpr const char* kEventOrderHeld = "order:held";
inline constexpr const char* kEventSseStatus = "sse:status";
/// The print journal cannot be written: `message` holds the error; printing goes on.
inline constexpr const char* kEventJournalError = "journal:error";
/// The print journal is written again after "journal:error".
inline constexpr const char* kEventJournalOk = "journal:ok";

/// One processor event. JSON: {"type", "orderId" (always, empty for "sse:status"),
/// "success" (only when true), "message" (only when not empty), "printers" (only when
/// not empty), "failedPrinters" (only when not empty), "rerouted" (only when not empty)}.
struct ProcessorEvent {
  std::string Type;
  std::string OrderID;
  bool Success = false;
  std::string Message;
  /// Printer ids involved, one entry per print.
  std::vector<std::string> Printers;
  /// For "order:processed": the printer ids whose print failed for good, one entry per print.
  std::vector<std::string> FailedPrinters = {};
  /// For "order:processed" and "order:failed": the prints a backup printer took over.
  std::vector<ReroutedPrint> Rerouted = {};

  template <class V>
  void describe(V& v) {
    v("type", Type);
    v("orderId", OrderID);
    v("success", Success, json::omitEmpty);
    v("message", Message, json::omitEmpty);
    v("printers", Printers, json::omitEmpty);
    v("failedPrinters", FailedPrinters, json::omitEmpty);
    v("rerouted", Rerouted, json::omitEmpty);
  }
  bool operator==(const ProcessorEvent&) const = default;
};

}  // namespace brivex::order
