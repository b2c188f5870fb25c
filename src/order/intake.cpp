/*
 * Turns the data of a server-sent event into orders and hands the ones its rules select to a
 * callback. handleSSEEvent has decodeEventWrapper parse the JSON, then reads the body as a list of
 * orders and, if that fails, as a single order; the wrapper's type together with the order's name
 * or status decides. Malformed or unselected input is logged and dropped, while a missing body
 * just ends the handling. No state is kept between events, so a repeated event passes its orders
 * on again.
 */
#include "order/intake.hpp"

#include "common/logger.hpp"

namespace brivex::order {
namespace {

constexpr const char* kNewOrder = "NEW_ORDER";
constexpr const char* kOrderStatus = "ORDER_STATUS";
constexpr const char* kInProgress = "INPROGRESS";
constexpr const char* kKiosk = "KIOSK";

/// The wrapper's fields as the JSON layer decodes them; the body is taken apart by hand
/// because an absent body and a null body mean different things.
struct WrapperFields {
  std::string Type;
  template <class V>
  void describe(V& v) {
    v("type", Type);
  }
};

// The cast makes the argument match %lld on platforms where std::int64_t is long.
long long num(std::int64_t n) { return static_cast<long long>(n); }

}  // namespace

// Fails when the text is not JSON or the fields do not decode. Body stays empty if no body is
// found, but holds a JSON null if the body is null.
Result<eventWrapper> decodeEventWrapper(std::string_view data) {
  auto parsed = json::parseValue(data);
  if (!parsed) return fail(parsed.error());
  WrapperFields fields;
  if (auto r = json::decode(*parsed, fields); !r) return fail(r.error());
  eventWrapper wrapper;
  wrapper.Type = std::move(fields.Type);
  if (parsed->is_object()) {
    // The parsed tree is ours alone: the body is moved out rather than copied.
    if (const boost::json::value* body = json::findField(parsed->get_object(), "body")) {
      wrapper.Body = std::move(const_cast<boost::json::value&>(*body));
    }
  }
  return wrapper;
}

// Calls queueOrder synchronously, once per selected order and in list order.
void handleSSEEvent(const sse::Event& event, const std::function<void(Order)>& queueOrder) {
  logPrintf("Received SSE event: %s", event.Type.c_str());

  auto decoded = decodeEventWrapper(event.Data);
  if (!decoded) {
    logPrintf("Failed to parse event wrapper: %s", decoded.error().message().c_str());
    return;
  }
  const eventWrapper& wrapper = *decoded;
  logPrintf("SSE event wrapper type: %s", wrapper.Type.c_str());
  if (!wrapper.Body) return;
  const boost::json::value* body = &*wrapper.Body;

  std::vector<Order> orders;
  // A body that decodes as a list is settled in this branch whatever its type, so a NEW_ORDER list
  // queues nothing.
  if (json::decode(*body, orders)) {
    if (wrapper.Type == kOrderStatus) {
      logPrintf("Processing ORDER_STATUS array with %d orders", static_cast<int>(orders.size()));
      for (auto& o : orders) {
        logPrintf("  - Order %lld (ID: %s, Status: %s, Name: %s)", num(o.OrderNum), o.ID.c_str(), o.Status.c_str(),
                  o.Name.c_str());
        if (o.Status == kInProgress) {
          logPrintf("Queueing order %lld (ID: %s, status: %s)", num(o.OrderNum), o.ID.c_str(), o.Status.c_str());
          // Passes a copy, as o is an lvalue and the callback takes its Order by value.
          queueOrder(o);
        }
      }
    } else {
      logPrintf("Ignoring SSE event type '%s' with %d orders - not ORDER_STATUS", wrapper.Type.c_str(),
                static_cast<int>(orders.size()));
    }
    return;
  }

  Order order;
  if (auto r = json::decode(*body, order); !r) {
    logPrintf("Failed to parse body as single order: %s", r.error().message().c_str());
    return;
  }
  logPrintf("Single order: OrderNum=%lld, ID=%s, Status=%s, Name=%s", num(order.OrderNum), order.ID.c_str(),
            order.Status.c_str(), order.Name.c_str());

  // NEW_ORDER is judged by name alone and ORDER_STATUS by status alone.
  if (wrapper.Type == kNewOrder) {
    if (order.Name == kKiosk) {
      logPrintf("Processing NEW_ORDER from KIOSK: OrderNum=%lld, ID=%s, KioskID=%s", num(order.OrderNum),
                order.ID.c_str(), order.KioskID.c_str());
      // The move comes after the log line, which still reads the order's fields.
      queueOrder(std::move(order));
    } else {
      logPrintf("Ignoring NEW_ORDER: not from KIOSK (Name=%s)", order.Name.c_str());
    }
  } else if (wrapper.Type == kOrderStatus) {
    if (order.Status == kInProgress) {
      logPrintf("Processing ORDER_STATUS (INPROGRESS): OrderNum=%lld, ID=%s", num(order.OrderNum), order.ID.c_str());
      queueOrder(std::move(order));
    } else {
      logPrintf("Ignoring ORDER_STATUS: status is %s (not INPROGRESS)", order.Status.c_str());
    }
  } else {
    logPrintf("Ignoring SSE event type: %s", wrapper.Type.c_str());
  }
}

}  // namespace brivex::order
