/*
 * Checks how an order is read from JSON into an Order and written back, and how its creation time
 * is parsed and formatted. The order tests go through json::unmarshal and json::marshal and
 * compare either the whole output or a fragment of it, so key order, left-out keys and null lists
 * are part of what they pin down. The Timestamp tests call parse and format directly, driven by
 * tables of accepted and refused text. The tests share nothing but one constant sample order, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "order/order.hpp"

namespace brivex::order {
namespace {

// Keys in record order, empty optional fields left out, lists that were absent as null.
constexpr const char* kFullOrder =
    R"({"_id":"65f1c0ffee","orderNum":1042,"orderType":"DINE_IN","tableRoom":"T4","totalPrice":24.5,)"
    R"("deliveryFee":2.5,"items":[{"product":{"_id":"p1","name":"Burger","subCategory":{"_id":"s1","name":"Mains"}},)"
    R"("quantity":2,"name":"Crème Burger","price":9.5,"cost":3.25,"modifiers":[{"modifierId":"m1",)"
    R"("name":"Cheese","price":1,"quantity":2,"type":"extra"},{"modifierId":"m2","name":"Onion","price":0,)"
    R"("quantity":1,"type":"remove"},{"modifierId":"m3","name":"Sauce","price":0.5,"quantity":0}]},)"
    R"({"product":{"_id":"p2","name":"Cola"},"quantity":1,"name":"Cola","price":3,"cost":0,"modifiers":null}],)"
    R"("note":"No ice \u003cplease\u003e","name":"Ana","phone":"+49 30 1234","address":"Main St 1",)"
    R"("status":"INPROGRESS","createdAt":"2025-03-07T18:05:09.25+01:00","restaurant":{"_id":"r1",)"
    R"("businessName":"Brivex Diner","name":"Diner","address":"Market 2","city":"Berlin","currency":"EUR",)"
    R"("phone":"030 555","email":"hi@example.com","vat":19},"kioskId":"K-7"})";

TEST(OrderJson, FullOrderReadsAndWritesBackUnchanged) {
  auto order = json::unmarshal<Order>(kFullOrder);
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(order->ID, "65f1c0ffee");
  EXPECT_EQ(order->OrderNum, 1042);
  EXPECT_EQ(order->DeliveryFee, 2.5);
  // The lists can be unset, so each is asserted before it is dereferenced; ASSERT ends the test
  // here, where EXPECT would carry on into the access.
  ASSERT_TRUE(order->Items);
  ASSERT_EQ(order->Items->size(), 2u);
  const OrderItem& burger = (*order->Items)[0];
  EXPECT_EQ(burger.Name, "Cr\u00e8me Burger");
  ASSERT_TRUE(burger.Product.SubCategory);
  EXPECT_EQ(burger.Product.SubCategory->Name, "Mains");
  ASSERT_TRUE(burger.Modifiers);
  EXPECT_EQ((*burger.Modifiers)[1].Type, "remove");
  // Zero is written out for this key, unlike a zero delivery fee, whose key disappears.
  EXPECT_EQ((*burger.Modifiers)[2].Quantity, 0);
  EXPECT_FALSE((*order->Items)[1].Modifiers);
  EXPECT_EQ(order->CreatedAt.offsetSeconds(), 3600);
  EXPECT_EQ(order->CreatedAt.unixSeconds(), 1741367109);  // 17:05:09 UTC
  // The fraction is kept apart from the whole seconds: .25 becomes 250,000,000 ns.
  EXPECT_EQ(order->CreatedAt.nanoseconds(), 250'000'000);
  EXPECT_EQ(order->Restaurant.VAT, 19);
  EXPECT_EQ(order->KioskID, "K-7");

  EXPECT_EQ(json::marshal(*order), kFullOrder);
}

// Only the order's own optional keys vanish, such as tableRoom, deliveryFee and kioskId; the
// nested restaurant is still written in full, with empty strings and a zero vat.
TEST(OrderJson, ZeroOrderWritesNullListsZeroInstantAndNoOptionalKeys) {
  EXPECT_EQ(json::marshal(Order{}),
            R"({"_id":"","orderNum":0,"orderType":"","totalPrice":0,"items":null,"status":"",)"
            R"("createdAt":"0001-01-01T00:00:00Z","restaurant":{"_id":"","businessName":"","name":"",)"
            R"("address":"","city":"","currency":"","phone":"","email":"","vat":0}})");
  auto fromEmpty = json::unmarshal<Order>("{}");
  ASSERT_TRUE(fromEmpty);
  EXPECT_EQ(json::marshal(*fromEmpty), json::marshal(Order{}));
  EXPECT_TRUE(fromEmpty->CreatedAt.isZero());
}

TEST(OrderJson, EmptyListStaysEmptyNullAndAbsentStayNull) {
  struct Case {
    const char* in;
    // A fragment the output must contain. The last row's closing brace also pins modifiers as the
    // final key of an item.
    const char* items;
  } cases[] = {
      {R"({"items":[]})", R"("items":[])"},
      {R"({"items":null})", R"("items":null)"},
      {R"({})", R"("items":null)"},
      {R"({"items":[{"modifiers":[]}]})", R"("modifiers":[])"},
      {R"({"items":[{}]})", R"("modifiers":null})"},
  };
  for (const auto& c : cases) {
    auto order = json::unmarshal<Order>(c.in);
    ASSERT_TRUE(order) << c.in;
    EXPECT_NE(json::marshal(*order).find(c.items), std::string::npos) << c.in << " -> " << json::marshal(*order);
  }
}

TEST(OrderJson, KeysMatchExactlyFirstThenWithoutCase) {
  auto order = json::unmarshal<Order>(
      R"({"ORDERNUM":7,"orderNum":8,"TotalPrice":1.5,"Restaurant":{"VAT":7.5},"KIOSKID":"K","unknown":{"x":1},)"
      R"("items":[{"QUANTITY":3,"Modifiers":[{"TYPE":"main"}]}]})");
  // The unknown key, an object here, is skipped without failing the read.
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(order->OrderNum, 8);
  EXPECT_EQ(order->TotalPrice, 1.5);
  EXPECT_EQ(order->Restaurant.VAT, 7.5);
  EXPECT_EQ(order->KioskID, "K");
  EXPECT_EQ((*order->Items)[0].Quantity, 3);
  EXPECT_EQ((*(*order->Items)[0].Modifiers)[0].Type, "main");
}

TEST(OrderJson, WrongKindsFailTheWholeOrder) {
  // A wrong kind at any depth fails the read, down to the price of a modifier. For orderNum, 1e3
  // is refused although it equals 1000, and 18446744073709551615 is 2^64-1, beyond a signed 64-bit
  // integer. The last text is cut off before its closing brace.
  const char* cases[] = {
      R"({"orderNum":"1042"})",
      R"({"orderNum":10.5})",
      R"({"orderNum":1e3})",
      R"({"orderNum":18446744073709551615})",
      R"({"totalPrice":"24.50"})",
      R"({"_id":42})",
      R"({"items":{}})",
      R"({"items":[1]})",
      R"({"items":[{"quantity":true}]})",
      R"({"items":[{"modifiers":[{"price":"1"}]}]})",
      R"({"items":[{"product":{"subCategory":"Mains"}}]})",
      R"({"createdAt":1741367109})",
      R"({"createdAt":"2025-03-07 18:05:09"})",
      R"({"restaurant":[]})",
      R"({"restaurant":{"vat":"19"}})",
      R"([])",
      R"("order")",
      R"({"orderNum":1)",
  };
  for (const char* text : cases) {
    auto order = json::unmarshal<Order>(text);
    EXPECT_FALSE(order) << text;
  }
  // Null is no value: the fields stay zero.
  auto nulls =
      json::unmarshal<Order>(R"({"orderNum":null,"createdAt":null,"restaurant":null,"items":[{"product":null}]})");
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_EQ(nulls->OrderNum, 0);
  EXPECT_TRUE(nulls->CreatedAt.isZero());
}

TEST(Timestamp, KeepsOffsetAndWritesOnlyNonZeroFraction) {
  struct Case {
    const char* in;
    const char* out;
    // Whole UTC seconds, so the offset is subtracted and the fraction ignored: 18:05:09-05:30 is
    // 1741370709 + 19800 = 1741390509.
    std::int64_t unix;
  } cases[] = {
      {"2025-03-07T18:05:09Z", "2025-03-07T18:05:09Z", 1741370709},
      {"2025-03-07T18:05:09+01:00", "2025-03-07T18:05:09+01:00", 1741367109},
      {"2025-03-07T18:05:09-05:30", "2025-03-07T18:05:09-05:30", 1741390509},
      {"2025-03-07T18:05:09+00:00", "2025-03-07T18:05:09Z", 1741370709},
      {"2025-03-07t18:05:09z", "2025-03-07T18:05:09Z", 1741370709},
      {"2025-03-07T18:05:09.000Z", "2025-03-07T18:05:09Z", 1741370709},
      {"2025-03-07T18:05:09.5+02:00", "2025-03-07T18:05:09.5+02:00", 1741363509},
      {"2025-03-07T18:05:09.120+02:00", "2025-03-07T18:05:09.12+02:00", 1741363509},
      {"2025-03-07T18:05:09.123456789Z", "2025-03-07T18:05:09.123456789Z", 1741370709},
      {"2025-03-07T18:05:09.1234567891Z", "2025-03-07T18:05:09.123456789Z", 1741370709},
      {"2024-02-29T23:59:59+14:00", "2024-02-29T23:59:59+14:00", 1709251199 - 14 * 3600},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z", -1},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", Timestamp::kZeroUnixSeconds},
      {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59-23:59", 253402300799 + 23 * 3600 + 59 * 60},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    // Output is normalised: +00:00 and a lowercase z become Z, .120 becomes .12, and a tenth
    // fraction digit is dropped. Formatting uses the local time, so the last row keeps year 9999
    // although its UTC instant lies beyond it.
    EXPECT_EQ(t->format(), c.out) << c.in;
    EXPECT_EQ(t->unixSeconds(), c.unix) << c.in;
  }
}

TEST(Timestamp, RejectsTextThatIsNotRfc3339) {
  const char* cases[] = {
      "",
      "2025-03-07",
      "2025-03-07T18:05:09",
      "2025-03-07 18:05:09Z",
      "2025-03-07T18:05Z",
      "2025-3-07T18:05:09Z",
      "2025-02-29T18:05:09Z",
      "2025-13-01T18:05:09Z",
      "2025-00-01T18:05:09Z",
      "2025-04-31T18:05:09Z",
      "2025-03-07T24:00:00Z",
      "2025-03-07T18:60:00Z",
      "2025-03-07T18:05:60Z",
      "2025-03-07T18:05:09.Z",
      "2025-03-07T18:05:09+0100",
      "2025-03-07T18:05:09+01",
      "2025-03-07T18:05:09+24:00",
      "2025-03-07T18:05:09Z ",
      "2025-03-07T18:05:09ZZ",
      "+2025-03-07T18:05:09Z",
  };
  // Besides the shape, the ranges are checked: 29 February needs a leap year, April ends at 30,
  // and second 60 is refused. The whole text must be used up, so one trailing space is enough to
  // fail.
  for (const char* text : cases) EXPECT_FALSE(Timestamp::parse(text)) << text;
}

}  // namespace
}  // namespace brivex::order
