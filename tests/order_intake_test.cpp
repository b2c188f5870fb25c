/*
 * Feeds raw SSE events to the intake handler and checks two results: the exact log lines and the
 * orders passed to the queue callback. An event is decoded in two stages, first the wrapper with
 * its type and body, then the body as one order or an array, and a failure at either stage ends it
 * with a log line and nothing queued. What gets through depends on the type: a status event needs
 * an order in progress, a new-order event needs a single order named KIOSK. The tables spell out
 * these decisions, and the last tests check the decoded fields and the difference between a
 * missing and a null body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "order/intake.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"

namespace brivex::order {
namespace {

using test::CapturedLog;
using test::makeOrderJson;
using testing::ElementsAreArray;
using testing::StartsWith;

// What one event led to: log lines and queued orders, each in the order they occurred.
struct Outcome {
  std::vector<std::string> log;
  std::vector<Order> queued;
};

// Each call has its own log capture, so the lines belong to this event alone; they are copied out
// before the capture ends. The callback writes into a local, which works because the handler
// queues orders before it returns.
Outcome intake(const std::string& data, const std::string& eventType = "order") {
  CapturedLog log;
  Outcome out;
  handleSSEEvent(sse::Event{eventType, data}, [&](Order o) { out.queued.push_back(std::move(o)); });
  out.log = log.lines();
  return out;
}

// The body is pasted in as raw JSON, so it can be an object, an array, null or a number. Neither
// argument is escaped: a quote in `type` would break the wrapper.
std::string wrapper(const std::string& type, const std::string& body) {
  return R"({"type":")" + type + R"(","body":)" + body + "}";
}

std::vector<std::string> ids(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders) out.push_back(o.ID);
  return out;
}

// One row of the decision table: the event data, the log lines it must give and the IDs it must
// queue.
struct Case {
  const char* name;
  std::string data;
  std::vector<std::string> log;  // after "Received SSE event: order"
  std::vector<std::string> queued;
};

TEST(OrderIntake, DecisionsAndTheirLogLines) {
  const std::string inProgress = makeOrderJson("o1", 12, "INPROGRESS", "Anna");
  const std::string done = makeOrderJson("o2", 13, "DONE", "Ben");
  // Pending, so it can only get in as a NEW_ORDER; inside a status array the same order is listed
  // but not queued.
  const std::string kiosk = makeOrderJson("k1", 40, "PENDING", "KIOSK", "K1");
  // Differs from a kiosk order in the letter case of the name, which is enough to have it ignored.
  const std::string kioskLower = makeOrderJson("k2", 41, "PENDING", "kiosk", "K1");
  // In progress but not from a kiosk: queued when it comes as ORDER_STATUS, ignored as NEW_ORDER.
  const std::string customer = makeOrderJson("c1", 42, "INPROGRESS", "Carla");

  // The less obvious rows: a null body counts as an array of 0 orders, while a wrapper with no
  // body key stops after the type line. Wrapper keys match in any letter case, but the type's
  // value must match exactly. In an array each order is judged by itself, so DONE, INPROGRESS and
  // PENDING together queue just the middle one.
  const Case cases[] = {
      {"order in progress",
       wrapper("ORDER_STATUS", inProgress),
       {"SSE event wrapper type: ORDER_STATUS", "Single order: OrderNum=12, ID=o1, Status=INPROGRESS, Name=Anna",
        "Processing ORDER_STATUS (INPROGRESS): OrderNum=12, ID=o1"},
       {"o1"}},
      {"order with another status",
       wrapper("ORDER_STATUS", done),
       {"SSE event wrapper type: ORDER_STATUS", "Single order: OrderNum=13, ID=o2, Status=DONE, Name=Ben",
        "Ignoring ORDER_STATUS: status is DONE (not INPROGRESS)"},
       {}},
      {"status array: only the order in progress",
       wrapper("ORDER_STATUS", "[" + done + "," + inProgress + "," + kiosk + "]"),
       {"SSE event wrapper type: ORDER_STATUS", "Processing ORDER_STATUS array with 3 orders",
        "  - Order 13 (ID: o2, Status: DONE, Name: Ben)", "  - Order 12 (ID: o1, Status: INPROGRESS, Name: Anna)",
        "Queueing order 12 (ID: o1, status: INPROGRESS)", "  - Order 40 (ID: k1, Status: PENDING, Name: KIOSK)"},
       {"o1"}},
      {"status array keeps body order",
       wrapper("ORDER_STATUS", "[" + inProgress + "," + customer + "]"),
       {"SSE event wrapper type: ORDER_STATUS", "Processing ORDER_STATUS array with 2 orders",
        "  - Order 12 (ID: o1, Status: INPROGRESS, Name: Anna)", "Queueing order 12 (ID: o1, status: INPROGRESS)",
        "  - Order 42 (ID: c1, Status: INPROGRESS, Name: Carla)", "Queueing order 42 (ID: c1, status: INPROGRESS)"},
       {"o1", "c1"}},
      {"new kiosk order, whatever its status",
       wrapper("NEW_ORDER", kiosk),
       {"SSE event wrapper type: NEW_ORDER", "Single order: OrderNum=40, ID=k1, Status=PENDING, Name=KIOSK",
        "Processing NEW_ORDER from KIOSK: OrderNum=40, ID=k1, KioskID=K1"},
       {"k1"}},
      {"new order named kiosk in other letter case",
       wrapper("NEW_ORDER", kioskLower),
       {"SSE event wrapper type: NEW_ORDER", "Single order: OrderNum=41, ID=k2, Status=PENDING, Name=kiosk",
        "Ignoring NEW_ORDER: not from KIOSK (Name=kiosk)"},
       {}},
      {"new order of a customer, even in progress",
       wrapper("NEW_ORDER", customer),
       {"SSE event wrapper type: NEW_ORDER", "Single order: OrderNum=42, ID=c1, Status=INPROGRESS, Name=Carla",
        "Ignoring NEW_ORDER: not from KIOSK (Name=Carla)"},
       {}},
      {"new orders as an array are ignored, kiosk ones too",
       wrapper("NEW_ORDER", "[" + kiosk + "," + kiosk + "]"),
       {"SSE event wrapper type: NEW_ORDER", "Ignoring SSE event type 'NEW_ORDER' with 2 orders - not ORDER_STATUS"},
       {}},
      {"null body with ORDER_STATUS",
       wrapper("ORDER_STATUS", "null"),
       {"SSE event wrapper type: ORDER_STATUS", "Processing ORDER_STATUS array with 0 orders"},
       {}},
      {"null body with another type",
       wrapper("PING", "null"),
       {"SSE event wrapper type: PING", "Ignoring SSE event type 'PING' with 0 orders - not ORDER_STATUS"},
       {}},
      {"other wrapper type with one order",
       wrapper("ORDER_UPDATED", inProgress),
       {"SSE event wrapper type: ORDER_UPDATED", "Single order: OrderNum=12, ID=o1, Status=INPROGRESS, Name=Anna",
        "Ignoring SSE event type: ORDER_UPDATED"},
       {}},
      {"type compared exactly",
       wrapper("order_status", inProgress),
       {"SSE event wrapper type: order_status", "Single order: OrderNum=12, ID=o1, Status=INPROGRESS, Name=Anna",
        "Ignoring SSE event type: order_status"},
       {}},
      {"no body key", R"({"type":"ORDER_STATUS"})", {"SSE event wrapper type: ORDER_STATUS"}, {}},
      {"empty object", "{}", {"SSE event wrapper type: "}, {}},
      {"JSON null data behaves as an empty object", "null", {"SSE event wrapper type: "}, {}},
      {"wrapper keys in other letter case",
       R"({"TYPE":"ORDER_STATUS","Body":)" + inProgress + "}",
       {"SSE event wrapper type: ORDER_STATUS", "Single order: OrderNum=12, ID=o1, Status=INPROGRESS, Name=Anna",
        "Processing ORDER_STATUS (INPROGRESS): OrderNum=12, ID=o1"},
       {"o1"}},
      {"order without createdAt is accepted",
       wrapper("ORDER_STATUS", R"({"_id":"n1","orderNum":5,"status":"INPROGRESS"})"),
       {"SSE event wrapper type: ORDER_STATUS", "Single order: OrderNum=5, ID=n1, Status=INPROGRESS, Name=",
        "Processing ORDER_STATUS (INPROGRESS): OrderNum=5, ID=n1"},
       {"n1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = intake(c.data);
    std::vector<std::string> want{"Received SSE event: order"};
    want.insert(want.end(), c.log.begin(), c.log.end());
    // The whole list is compared, so an extra, missing or reordered line fails the row as well as
    // a wrong one.
    EXPECT_THAT(out.log, ElementsAreArray(want));
    EXPECT_EQ(ids(out.queued), c.queued);
  }
}

// A decoding error drops the entire event. The line count shows how far it got: 2 means the
// wrapper itself failed, 3 means the wrapper's type was logged and the body failed after it.
TEST(OrderIntake, UndecodableEventsAreLoggedAndDropped) {
  struct Bad {
    const char* name;
    std::string data;
    std::string wantPrefix;  // the log line after "Received SSE event: ..."
    std::size_t lines;
  };
  // Arrays are all or nothing: the row with a broken second order also loses the valid order "a"
  // before it, and the error still speaks of a single order. The binary row passes its length of 3
  // explicitly, since its first byte is zero and would otherwise end the string.
  const Bad cases[] = {
      {"empty data", "", "Failed to parse event wrapper: ", 2},
      {"not JSON", "not json", "Failed to parse event wrapper: ", 2},
      {"truncated JSON", R"({"type":"ORDER_STATUS","body":{)", "Failed to parse event wrapper: ", 2},
      {"an array", "[1,2]", "Failed to parse event wrapper: ", 2},
      {"a number", "42", "Failed to parse event wrapper: ", 2},
      {"a text", "\"ORDER_STATUS\"", "Failed to parse event wrapper: ", 2},
      {"type of the wrong kind", R"({"type":7,"body":{}})", "Failed to parse event wrapper: ", 2},
      {"binary bytes", std::string("\x00\xff\x01", 3), "Failed to parse event wrapper: ", 2},
      {"order number as text", wrapper("ORDER_STATUS", R"({"_id":"x","orderNum":"12","status":"INPROGRESS"})"),
       "Failed to parse body as single order: ", 3},
      {"createdAt not RFC 3339",
       wrapper("ORDER_STATUS", R"({"_id":"x","orderNum":1,"status":"INPROGRESS","createdAt":"yesterday"})"),
       "Failed to parse body as single order: ", 3},
      {"createdAt a number", wrapper("NEW_ORDER", R"({"_id":"x","name":"KIOSK","createdAt":1700000000})"),
       "Failed to parse body as single order: ", 3},
      {"array with a broken order",
       wrapper("ORDER_STATUS", R"([{"_id":"a","orderNum":1,"status":"INPROGRESS"},{"orderNum":"bad"}])"),
       "Failed to parse body as single order: ", 3},
      {"body a number", wrapper("ORDER_STATUS", "5"), "Failed to parse body as single order: ", 3},
      {"items not a list", wrapper("ORDER_STATUS", R"({"_id":"x","status":"INPROGRESS","items":{}})"),
       "Failed to parse body as single order: ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A different SSE event name from the other tests; it shows up in the first log line.
    auto out = intake(c.data, "message");
    // Stops the test on a wrong count, because `front()` and `back()` below must not be called on
    // an empty list.
    ASSERT_EQ(out.log.size(), c.lines) << testing::PrintToString(out.log);
    EXPECT_EQ(out.log.front(), "Received SSE event: message");
    EXPECT_THAT(out.log.back(), StartsWith(c.wantPrefix));
    // The prefix alone is not enough; some error text has to follow it.
    EXPECT_GT(out.log.back().size(), c.wantPrefix.size()) << "the error says what went wrong";
    EXPECT_TRUE(out.queued.empty());
  }
}

// The callback gets every decoded field, not only the ID, status and name that the intake decision
// and its log lines use.
TEST(OrderIntake, QueuedOrderIsTheWholeDecodedOrder) {
  auto out = intake(wrapper("NEW_ORDER", makeOrderJson("k9", 77, "PENDING", "KIOSK", "K7")));
  ASSERT_EQ(out.queued.size(), 1u);
  const Order& o = out.queued[0];
  EXPECT_EQ(o.OrderNum, 77);
  EXPECT_EQ(o.KioskID, "K7");
  // Items is optional, so its presence and then its size are asserted before it is dereferenced
  // and indexed.
  ASSERT_TRUE(o.Items.has_value());
  ASSERT_EQ(o.Items->size(), 2u);
  EXPECT_EQ((*o.Items)[0].Name, "Burger");
  EXPECT_EQ(o.Restaurant.BusinessName, "Brivex Diner");
  // The timestamp keeps the offset it was sent with, +02:00, and is not converted to UTC.
  EXPECT_EQ(o.CreatedAt.format(), "2024-05-01T12:30:00+02:00");
}

// The decoder must keep the two cases apart because the handler treats them differently: with no
// body it logs only the type, while a null body goes on to be handled as zero orders. So `Body` is
// empty in the first case and holds a JSON null in the second.
TEST(EventWrapper, AbsentAndNullBodyDiffer) {
  auto absent = decodeEventWrapper(R"({"type":"X"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->Body.has_value());
  auto null = decodeEventWrapper(R"({"type":"X","body":null})");
  ASSERT_TRUE(null);
  // Checked first, since `Body->is_null()` may only be called when a body is there.
  ASSERT_TRUE(null->Body.has_value());
  EXPECT_TRUE(null->Body->is_null());
}

}  // namespace
}  // namespace brivex::order
