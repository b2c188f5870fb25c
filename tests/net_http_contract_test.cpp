// The HTTP client's contract table (tests/support/http_contract.hpp) against the shared
// contract itself and against this build's backend (libcurl). The Windows build holds
// the same table against WinHTTP under Wine (e2e_wine_smoke_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_contract.hpp"

namespace brivex::test::http_contract {
namespace {

TEST(HttpContract, RequestsArePreparedOrRefusedAsTheTableSays) {
  EXPECT_THAT(checkPrepare(), ::testing::IsEmpty());
  EXPECT_THAT(checkPrepare(requestCases(), 65535), ::testing::IsEmpty()) << "the port is the URL's, whatever it is";
}

TEST(HttpContract, HeaderBlocksReadAsTheTableSays) { EXPECT_THAT(checkParse(), ::testing::IsEmpty()); }

TEST(HttpContract, TheBackendKeepsTheTableOnTheWire) { EXPECT_THAT(checkBackend(), ::testing::IsEmpty()); }

// The checks catch a wrong answer: an expectation changed by one byte is reported, once.
TEST(HttpContract, AChangedExpectationIsReported) {
  auto requests = requestCases();
  auto blocks = headerBlockCases();
  requests.front().error += "!";
  requests.back().target += "x";  // not sent: checked by prepareRequest only
  blocks.front().status += 1;     // sent through the backend too
  blocks.back().headers.push_back({"X-A", "1"});
  const auto prepared = checkPrepare(requests);
  const auto parsed = checkParse(blocks);
  const auto sent = checkBackend(requests, blocks);
  EXPECT_EQ(prepared.size(), 2u) << ::testing::PrintToString(prepared);
  EXPECT_EQ(parsed.size(), 2u) << ::testing::PrintToString(parsed);
  EXPECT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
}

}  // namespace
}  // namespace brivex::test::http_contract
