// The update check: version comparison, and the endpoint against an update server on
// loopback that answers, fails, garbles or hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/update_check.hpp"
#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"

namespace brivex::test {
namespace {

using ::testing::ElementsAre;

// Checks the update feature at two levels: the version comparison as a plain function, then GET
// /api/update/check on a running API server whose update URL points at a fake one on loopback. A
// request goes from the test client to the harness server, which fetches /version.json and turns
// the outcome into a JSON reply and log lines. Settings are read when the harness is built, so the
// update URL and time limit must be set first, while the fake's answer can change between
// requests.
TEST(UpdateCheck, VersionsCompareByTheirThreeNumbers) {
  // Numbers compare as integers, so 2.10.0 beats 2.9.9 although it sorts lower as text. An
  // unreadable version ranks below a real one: "garbage" is no update for 2.2.7, but 0.0.1 is one
  // for "garbage". A current version of "dev" is the exception and gets no update at all. "2.2"
  // does not stand for 2.2.0, or it would beat 2.1.9, and just one leading v is dropped.
  struct Case {
    std::string latest;
    std::string current;
    bool newer;
  } cases[] = {
      {"2.3.0", "2.2.7", true},
      {"v2.2.7", "2.2.7", false},
      {"2.10.0", "2.9.9", true},
      {"3.0.0", "dev", false},
      {"3.0.0", "vdev", false},
      {"2.2.8", "v2.2.7-dirty", true},
      {"2.2.7", "2.2.7-dirty", false},
      {"2.2.7-rc1", "2.2.7", false},
      {"1.9.9", "2.0.0", false},
      {"garbage", "2.2.7", false},
      {"0.0.1", "garbage", true},
      {"2.2.7.4", "2.2.7", false},
      {"2.2.8+build", "2.2.7", true},
      {"99999999999999999999.0.0", "1.0.0", false},  // too long: counts as 0
      {"1.99999999999999999999.0", "1.0.5", false},
      {"", "", false},
      {"2.2", "2.1.9", false},
      {"vv2.3.0", "2.2.7", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::isNewerVersion(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
}

struct UpdateServer {
  test::FakePlatform server;
  std::string url() { return server.baseURL() + "/version.json"; }
  void answer(int status, std::string body) {
    // The lambda copies status and body because it runs later, when a request arrives, and the
    // parameters are gone by then.
    server.setHandler("/version.json", [status, body](const test::RecordedRequest&) {
      test::FakeResponse r;
      r.status = status;
      r.body = body;
      r.headers = {{"Content-Type", "application/json"}};
      return r;
    });
  }
};

TEST(UpdateCheck, RepliesWithTheManifestOrTheKindOfFailure) {
  struct Case {
    std::string name;
    int status;
    std::string manifest;
    std::string reply;
    std::vector<std::string> logged;
  } cases[] = {
      {"newer",
       200,
       R"({"version":"v2.3.0","downloadUrl":"https://example.com/d?a=1&b=2","releaseDate":"2026-01-02","changeLog":"<b>Fixes</b>","extra":1})",
       R"({"changeLog":"\u003cb\u003eFixes\u003c/b\u003e","currentVersion":"2.2.7","downloadUrl":"https://example.com/d?a=1\u0026b=2","latestVersion":"v2.3.0","releaseDate":"2026-01-02","updateAvailable":true})",
       {"Latest version: v2.3.0", "Current version: 2.2.7", "Update available: true"}},
      {"same, keys in other case, some absent",
       200,
       R"({"VERSION":"2.2.7","DownloadUrl":"x"} trailing text)",
       R"({"changeLog":"","currentVersion":"2.2.7","downloadUrl":"x","latestVersion":"2.2.7","releaseDate":"","updateAvailable":false})",
       {"Latest version: 2.2.7", "Current version: 2.2.7", "Update available: false"}},
      {"not found",
       404,
       "missing",
       R"({"currentVersion":"2.2.7","error":"Update server unavailable","updateAvailable":false})",
       {"Update check failed: server returned status 404"}},
      {"server error",
       503,
       "{}",
       R"({"currentVersion":"2.2.7","error":"Update server unavailable","updateAvailable":false})",
       {"Update check failed: server returned status 503"}},
      {"changeLog is a list",
       200,
       R"({"version":"2.3.0","changeLog":["a","b"]})",
       R"({"currentVersion":"2.2.7","error":"Invalid version info","updateAvailable":false})",
       {"Failed to parse version info: "}},
      {"not JSON",
       200,
       "<html>",
       R"({"currentVersion":"2.2.7","error":"Invalid version info","updateAvailable":false})",
       {"Failed to parse version info: "}},
      {"empty",
       200,
       "",
       R"({"currentVersion":"2.2.7","error":"Invalid version info","updateAvailable":false})",
       {"Failed to parse version info: "}},
  };
  // Declared before the harness, so it is destroyed after it and outlives the server that calls
  // it.
  UpdateServer update;
  ServerHarness::Settings s;
  s.updateURL = update.url();
  ServerHarness h(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update.answer(c.status, c.manifest);
    // A fresh capture for each case, since the line count below is compared exactly.
    test::CapturedLog log;
    auto r = httpDo(h.port, "GET", "/api/update/check");
    // The endpoint answers 200 even when the check failed; a 404 from the update server shows up
    // only in the error field of the body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, c.reply + "\n");
    std::vector<std::string> lines = log.lines();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(lines.size(), c.logged.size());
    // Prefixes are enough: after "Failed to parse version info: " comes the parser's own text,
    // which is not pinned here.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::StartsWith(c.logged[i]));
  }
  EXPECT_EQ(httpDo(h.port, "POST", "/api/update/check").status, 405);
  // The manifest was fetched with a plain GET and no extra headers of ours.
  auto requests = update.server.requestsTo("/version.json");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_FALSE(net::findHeader(requests[0].headers, "Origin"));
}

TEST(UpdateCheck, AnUnreachableOrSilentServerIsReportedWithinTheTimeLimit) {
  test::FakePlatform silent;
  silent.setHandler("/version.json", [](const test::RecordedRequest&) {
    test::FakeResponse r;
    r.hang = true;
    return r;
  });
  std::string closedPort;
  {
    // Leaving this block destroys the fake and frees its port, so a connection to the saved
    // address finds no listener. The silent fake already holds its own port, so the two addresses
    // differ.
    test::FakePlatform gone;
    closedPort = gone.baseURL();
  }
  for (std::string url : {closedPort + "/version.json", silent.baseURL() + "/version.json"}) {
    SCOPED_TRACE(url);
    ServerHarness::Settings s;
    s.updateURL = url;
    s.options.updateCheckTimeout = 500ms;
    ServerHarness h(s);
    test::CapturedLog log;
    auto start = std::chrono::steady_clock::now();
    auto r = httpDo(h.port, "GET", "/api/update/check");
    // The 500ms limit leaves ample slack under 3s for a slow machine, yet a request that waited
    // without a limit would still fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(r.body,
              "{\"currentVersion\":\"2.2.7\",\"error\":\"Failed to check for updates\",\"updateAvailable\":false}\n");
    auto lines = log.matching("Failed to check for updates: ");
    EXPECT_EQ(lines.size(), 1u);
  }
}

}  // namespace
}  // namespace brivex::test
