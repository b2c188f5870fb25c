// Request bodies: one JSON value from the start, keys matched without regard to case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/json_body.hpp"
#include "config/config_service.hpp"

namespace brivex::api {
namespace {

// Decodes the first JSON value of a text into a config and ignores what follows it, so of two
// objects in a row the first one counts. A null, whether the whole body or a single field, leaves
// the key empty and succeeds, while blank text, a cut-off object or a wrong type fails.
TEST(RequestBodies, OneValueFromTheStartAnythingAfterIgnored) {
  struct Case {
    std::string body;
    bool ok;
    std::string apiKey;
  } cases[] = {
      {R"({"apiKey":"k"})", true, "k"},
      {R"(  {"APIKEY":"k"}  garbage after)", true, "k"},
      {R"({"apiKey":"k"}{"apiKey":"second"})", true, "k"},
      {"null", true, ""},
      {"{}", true, ""},
      {"", false, ""},
      {"   ", false, ""},
      {"{\"apiKey\":", false, ""},
      {"\"text\"", false, ""},
      {"[]", false, ""},
      {R"({"apiKey":1})", false, ""},
      {R"({"apiKey":null,"businessId":"b"})", true, ""},
  };
  for (const auto& c : cases) {
    auto r = decodeFirstValue<config::ApiConfig>(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (r) {
      EXPECT_EQ(r->ApiKey, c.apiKey) << c.body;
    }
  }
  // The plain parser accepts a bare number, as the demand for an object comes from the decoding
  // into a config.
  auto number = parseFirstValue("42");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->as_int64(), 42);
}

}  // namespace
}  // namespace brivex::api
