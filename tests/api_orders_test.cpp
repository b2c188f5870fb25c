// The orders view over real HTTP: the list with each print's outcome, and reprints,
// with the real processor printing to a loopback TCP printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/api_test_helpers.hpp"
#include "support/fake_platform.hpp"
#include "support/printer_listener.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;

// Takes one order from the platform's event stream to two printers, one taking jobs and one
// refusing connections, and reads the outcome back through the HTTP API. The printers are saved
// before the stream is connected, and the connection is confirmed before the event is sent, so the
// event finds both in place. Polling then waits for the order to become partly-failed. The reprint
// refusals come before the one accepted reprint, so the final count of two kitchen jobs also shows
// that the refused requests printed nothing.
TEST(OrdersEndpoints, ListTheOrdersWithTheirPrintsAndReprintThem) {
  test::FakePlatform platform;
  test::PrinterListener kitchen;
  test::PrinterListener refusing(test::PrinterListener::Mode::Refuse);
  ServerHarness::Settings s;
  s.apiBaseURL = platform.baseURL();
  // The router's sleep is replaced by one that returns at once, so a pause it asks for costs the
  // test no time.
  s.processorOptions.router.sleep = [](std::chrono::nanoseconds, std::stop_token) { return true; };
  ServerHarness h(s);
  EXPECT_EQ(httpDo(h.port, "GET", "/api/orders").body, "[]\n");

  config::PrinterConfig c;
  c.PrinterID = kitchen.printerID();
  c.IsActive = true;
  c.Purposes = std::vector<std::string>{"staff"};
  ASSERT_TRUE(h.store.service->SavePrinterConfig(c));
  // The same config object is saved twice; IsActive stays true from the first save, and only the
  // ID and the purposes change.
  c.PrinterID = refusing.printerID();
  c.Purposes = std::vector<std::string>{"receipt"};
  ASSERT_TRUE(h.store.service->SavePrinterConfig(c));
  const std::string creds =
      "{\"apiKey\":\"" + platform.apiKey() + "\",\"businessId\":\"" + platform.businessId() + "\"}";
  ASSERT_EQ(httpDo(h.port, "POST", "/api/sse/connect", {}, creds).status, 200);
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  // A stream seen by the platform does not prove that the client has marked itself connected, so
  // both ends are awaited before the event goes out.
  ASSERT_TRUE(waitUntil([&] { return h.stream->IsConnected(); }));
  platform.sendOrderEvent("ORDER_STATUS", test::makeOrderJson("o-1", 7, "INPROGRESS", "Anna"));

  std::string body;
  // The predicate stores the reply in body, so the last one fetched serves both the failure
  // message and the parsing below.
  ASSERT_TRUE(waitUntil(
      [&] { return (body = httpDo(h.port, "GET", "/api/orders").body).find("partly-failed") != std::string::npos; },
      20s))
      << body;
  auto list = json::parseValue(body);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->as_array().size(), 1u);
  // This reference, and prints below, point into list, which must stay alive until the old and new
  // entries are compared at the end.
  const auto& order = list->as_array()[0].as_object();
  EXPECT_EQ(order.at("id"), "o-1");
  EXPECT_EQ(order.at("orderNum"), 7);
  EXPECT_EQ(order.at("name"), "Anna");
  EXPECT_TRUE(order.at("queuedAt").is_string());
  const auto& prints = order.at("prints").as_array();
  ASSERT_EQ(prints.size(), 2u);
  // The keys in this order, as the reply writes them.
  EXPECT_THAT(body, HasSubstr(R"("prints":[{"printerId":")" + kitchen.printerID() +
                              R"(","purpose":"staff","state":"printed","attempts":1,"error":"","at":")"));
  EXPECT_EQ(std::string(prints[1].at("printerId").as_string()), refusing.printerID());
  EXPECT_EQ(prints[1].at("state"), "failed");
  EXPECT_EQ(prints[1].at("attempts"), 4);
  EXPECT_THAT(std::string(prints[1].at("error").as_string()), HasSubstr("failed to connect to printer"));
  ASSERT_TRUE(kitchen.waitForJobs(1, 5s));

  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string reply;
  };
  // "[1]" is complete JSON but not an object, and gets the same 400 as the text that breaks off.
  // The unknown order and the foreign origin are sent without a body, so their answers do not
  // depend on one.
  const std::vector<Case> refused = {
      {"/api/orders/nobody/reprint", {}, "", 404, "{\"error\":\"Order not found\"}\n"},
      {"/api/orders/o-1/reprint", {}, "{\"printerId\":", 400, "{\"error\":\"Invalid request body\"}\n"},
      {"/api/orders/o-1/reprint", {}, "[1]", 400, "{\"error\":\"Invalid request body\"}\n"},
      {"/api/orders/o-1/reprint",
       {{"Origin", "http://evil.example"}},
       "",
       403,
       "{\"error\":\"Cross-origin request refused\"}\n"},
      {"/api/orders/o-1", {}, "", 404, "{\"error\":\"Not found\"}\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.target + " " + r.body);
    auto reply = httpDo(h.port, "POST", r.target, r.headers, r.body);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.body, r.reply);
  }
  EXPECT_EQ(httpDo(h.port, "GET", "/api/orders/o-1/reprint").status, 405);
  EXPECT_EQ(httpDo(h.port, "POST", "/api/orders").status, 405);

  // The kitchen ticket again, and only that.
  auto reprint = httpDo(h.port, "POST", "/api/orders/o-1/reprint", {},
                        R"({"printerId":")" + kitchen.printerID() + R"(","purpose":"staff"})");
  EXPECT_EQ(reprint.status, 200);
  EXPECT_EQ(reprint.body, R"({"success":true,"queued":[{"printerId":")" + kitchen.printerID() +
                              R"(","purpose":"staff"}],"held":[]})" + "\n");
  ASSERT_TRUE(kitchen.waitForJobs(2, 10s));
  ASSERT_TRUE(waitUntil(
      [&] { return httpDo(h.port, "GET", "/api/orders").body.find("partly-failed") != std::string::npos; }, 10s));
  auto after = json::parseValue(httpDo(h.port, "GET", "/api/orders").body);
  ASSERT_TRUE(after);
  const auto& again = after->as_array()[0].at("prints").as_array();
  // Comparing the whole entry covers its attempts and its time too, so a further try at the
  // refusing printer would show here.
  EXPECT_EQ(again[1], prints[1]) << "the failed receipt was not tried again";
  EXPECT_NE(again[0].at("at"), prints[0].at("at"));
  EXPECT_EQ(kitchen.jobs().size(), 2u);
}

}  // namespace
}  // namespace brivex::test
