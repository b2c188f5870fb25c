/*
 * Checks the JSON reader and writer through two sample structs whose describe templates name their
 * fields once for both directions. Reading goes from text through unmarshal to a result that holds
 * either the struct or an error; writing goes through marshal, marshalIndent or the append
 * functions to a string compared byte for byte. The cases fix the edges of that format: which
 * kinds and ranges of number are accepted, how an absent list differs from an empty one, and what
 * gets escaped.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "common/json.hpp"

namespace brivex::json {
namespace {

struct Inner {
  std::int64_t Width = 0;
  std::string Name;
  // The visitor takes the fields by reference, so the same template can fill them or print them.
  // The order of the calls is the order of keys in the output.
  template <class V>
  void describe(V& v) {
    v("width", Width);
    v("name", Name);
  }
};

struct Record {
  std::string Id;
  bool Active = false;
  double Price = 0;
  // No value is written as null and an empty vector as [], so the two states stay distinct in the
  // text.
  std::optional<std::vector<std::string>> Tags;
  Inner Settings;
  std::string Kiosk;
  template <class V>
  void describe(V& v) {
    v("id", Id);
    v("active", Active);
    v("price", Price);
    v("tags", Tags);
    v("settings", Settings);
    v("kiosk", Kiosk, omitEmpty);
  }
};

TEST(JsonRead, ExactKeyWinsThenCaseInsensitive) {
  auto r = unmarshal<Record>(R"({"ID":"upper","id":"exact","ACTIVE":true,"unknown":1})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Id, "exact");
  EXPECT_TRUE(r->Active);
}

TEST(JsonRead, AbsentAndNullLeaveZeroValues) {
  auto r = unmarshal<Record>(R"({"tags":null,"settings":null,"price":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Id, "");
  EXPECT_FALSE(r->Tags.has_value());
  EXPECT_EQ(r->Settings.Width, 0);
  auto empty = unmarshal<Record>(R"({"tags":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->Tags.has_value());
  EXPECT_TRUE(empty->Tags->empty());
}

TEST(JsonRead, WrongKindsAreErrors) {
  // An integer field refuses a fraction or an exponent, so 80.0 and 1e3 fail although their values
  // are whole. 18446744073709551615 is 2^64 - 1, above the int64 limit of 2^63 - 1. Text after the
  // closing brace and text that stops early fail as well.
  const char* cases[] = {
      R"({"active":"true"})",
      R"({"id":5})",
      R"({"settings":{"width":80.0}})",
      R"({"settings":{"width":1e3}})",
      R"({"settings":{"width":18446744073709551615}})",
      R"({"tags":"a"})",
      R"({"tags":[1]})",
      R"({"price":"1"})",
      R"([])",
      R"({"id":"x"} trailing)",
      R"({"id":)",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(unmarshal<Record>(text)) << text;
  }
}

TEST(JsonRead, IntegersInRange) {
  auto r = unmarshal<Inner>(R"({"width":9223372036854775807})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Width, INT64_MAX);
  EXPECT_TRUE(unmarshal<Inner>(R"({"width":-9223372036854775808})"));
}

TEST(JsonRead, NumbersBeyondTheDoubleRangeAreErrors) {
  for (const char* text : {R"({"price":1e400})", R"({"price":-1e309})", R"({"price":1e819})"}) {
    auto r = unmarshal<Record>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().is(std::errc::result_out_of_range)) << text;
  }
  auto largest = unmarshal<Record>(R"({"price":1.7976931348623157e308})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->Price, 1.7976931348623157e308);
  EXPECT_TRUE(unmarshal<Record>(R"({"price":1e-400})"));  // underflows to 0: still a number
}

TEST(JsonWrite, CompactKeepsFieldOrderAndOmitsEmpty) {
  Record rec;
  rec.Id = "a<b>&c\"\\\n";
  rec.Price = 12.5;
  rec.Settings = {58, "x"};
  EXPECT_EQ(
      marshal(rec),
      R"({"id":"a\u003cb\u003e\u0026c\"\\\n","active":false,"price":12.5,"tags":null,"settings":{"width":58,"name":"x"}})");
  rec.Kiosk = "k1";
  rec.Tags = std::vector<std::string>{};
  EXPECT_EQ(
      marshal(rec),
      R"({"id":"a\u003cb\u003e\u0026c\"\\\n","active":false,"price":12.5,"tags":[],"settings":{"width":58,"name":"x"},"kiosk":"k1"})");
}

TEST(JsonWrite, IndentedLayout) {
  Record rec;
  rec.Id = "p1";
  rec.Tags = std::vector<std::string>{"receipt", "staff"};
  std::vector<Record> list{rec};
  EXPECT_EQ(
      marshalIndent(list),
      "[\n  {\n    \"id\": \"p1\",\n    \"active\": false,\n    \"price\": 0,\n    \"tags\": [\n      \"receipt\",\n"
      "      \"staff\"\n    ],\n    \"settings\": {\n      \"width\": 0,\n      \"name\": \"\"\n    }\n  }\n]");
  EXPECT_EQ(marshalIndent(std::vector<Record>{}), "[]");
}

TEST(JsonWrite, NumbersShortestForm) {
  // Plain digits are used for 0.000001 and 1e20; 1e-7 and 1e21 switch to an exponent, written with
  // its sign and without padding zeros.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{10, "10"},     {12.5, "12.5"},         {0.1, "0.1"},
               {-3, "-3"},     {1e21, "1e+21"},        {1e20, "100000000000000000000"},
               {1e-7, "1e-7"}, {0.000001, "0.000001"}, {119.99, "119.99"},
               {0, "0"},       {1.5e300, "1.5e+300"}};
  for (const auto& c : cases) {
    std::string out;
    appendNumber(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(JsonWrite, MapsInAscendingKeyOrder) {
  std::map<std::string, std::string> m{{"zeta", "1"}, {"alpha", "2"}};
  EXPECT_EQ(marshal(m), R"({"alpha":"2","zeta":"1"})");
  auto v = parseValue(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(marshal(*v), R"({"a":[true,null],"b":1})");
}

TEST(JsonWrite, InvalidUtf8AndLineSeparators) {
  std::string out;
  appendQuoted(out, std::string("a\xff") + "\xe2\x80\xa8" + "é\x01");
  EXPECT_EQ(out, "\"a\\ufffd\\u2028é\\u0001\"");
}

}  // namespace
}  // namespace brivex::json
