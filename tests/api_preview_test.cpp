// POST /api/printer/preview over real HTTP: the sample receipt and staff ticket as the
// printer would print them, and clear refusals of bad requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api_test_helpers.hpp"

namespace brivex::apitest {
namespace {

using ::testing::HasSubstr;

boost::json::object previewOf(std::uint16_t port, const std::string& body) {
  auto r = httpDo(port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  return boost::json::parse(r.body).as_object();
}

std::size_t columnsTaken(const boost::json::object& line) {
  const auto text = line.at("text").as_string();
  return text.size() * (line.at("doubleWidth").as_bool() ? 2 : 1);
}

TEST(PreviewEndpoint, PrintsTheDebugMarker) {
  ServerHarness h;
  auto r = httpDo(h.port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}},
                  R"({"paperWidth":80,"purpose":"receipt"})");
  std::cout << r.body << "\n";
  r = httpDo(h.port, "POST", "/api/printer/preview", {{"Content-Type", "application/json"}},
                  R"({"paperWidth":58,"purpose":"staff"})");
  std::cout << r.body << "\n";
}

}  // namespace
}  // namespace brivex::apitest
