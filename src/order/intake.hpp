#pragma once
// Intake of order stream events: decodes the event wrapper and the orders in it, and
// decides which orders concern this agent (new kiosk orders, orders now in progress).

#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "order/order.hpp"
#include "sse/client.hpp"

namespace brivex::order {

/// The JSON object carried in a stream event's data.
struct eventWrapper {
  /// One order object or an array of them, undecoded; none when the key is absent (a
  /// JSON null is present).
  std::optional<boost::json::value> Body;
  /// "NEW_ORDER" and "ORDER_STATUS" are acted on; every other value is ignored.
  std::string Type;
};

/// Decodes a stream event's data as the wrapper. JSON null reads as an empty object; any
/// other value than an object, or a `type` that is not text, is an error.
Result<eventWrapper> decodeEventWrapper(std::string_view data);

/// Decodes one stream event, logs its decision and calls `queueOrder` with a copy of each
/// accepted order, in body order: a "NEW_ORDER" whose single order is named exactly
/// "KIOSK", or an "ORDER_STATUS" whose order (or each order of an array) has the status
/// exactly "INPROGRESS". Everything else is logged and dropped; nothing here throws or
/// reports beyond the log.
void handleSSEEvent(const sse::Event& event, const std::function<void(Order)>& queueOrder);

}  // namespace brivex::order
