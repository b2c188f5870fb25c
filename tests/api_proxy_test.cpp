// The pass-through to the platform API, against the fake platform on loopback: the
// target address, headers both ways, bodies streamed through, redirects, failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/strings.hpp"
#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends requests to the local server and compares what the fake platform received with what the
// client got back. Most tests use the fixture below, which points a server at its own platform;
// handlers set on the platform decide the answers, and its recorded requests show what was
// relayed. This helper collects all values of a header, ignoring letter case, so comparing its
// result with a one-element list also catches duplicates. The failure cases build servers with a
// dead or unusable address instead.
std::vector<std::string> valuesOf(const net::Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (equalFoldAscii(h.name, name)) out.push_back(h.value);
  }
  return out;
}

// The platform is declared before the harness, so its address exists when the server is configured
// and it is destroyed after the server that talks to it.
struct ProxyFixture {
  test::FakePlatform platform;
  std::unique_ptr<ServerHarness> harness;
  // The timeout is generous by default; the test with a hanging platform passes a short one.
  explicit ProxyFixture(std::string baseSuffix = "", std::chrono::milliseconds timeout = 30s) {
    ServerHarness::Settings s;
    s.apiBaseURL = platform.baseURL() + baseSuffix;
    s.options.proxyTimeout = timeout;
    harness = std::make_unique<ServerHarness>(s);
  }
  std::uint16_t port() const { return harness->port; }
};

TEST(ApiProxy, RelaysPathQueryAndHeadersAndCopiesTheAnswerBack) {
  ProxyFixture f;
  f.platform.setHandler("/restaurants/getPrinterApiKey", [](const test::RecordedRequest&) {
    test::FakeResponse r;
    r.status = 400;
    // Two cookies share one header name, so an answer rebuilt with one value per name would lose
    // one of them.
    r.headers = {
        {"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Platform", "yes"}};
    r.body = "{\"message\":\"no key yet\"}";
    return r;
  });
  // Capturing starts before the request, as the line about the relayed address is written while it
  // is handled.
  test::CapturedLog log;
  auto r = httpDo(f.port(), "GET", "/restaurants/getPrinterApiKey?x=1&y=%20z",
                  {{"Authorization", "Bearer test-token"},
                   {"Content-Type", "application/json"},
                   {"Accept-Encoding", "gzip"},
                   {"X-Custom", "kept"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"message\":\"no key yet\"}");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Platform"), "yes");
  auto cookies = r.headers.equal_range("Set-Cookie");
  EXPECT_EQ(std::distance(cookies.first, cookies.second), 2);
  // The cross-origin headers come first, then the platform's.
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");

  auto seen = f.platform.requestsTo("/restaurants/getPrinterApiKey");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The query keeps its %20; decoding and encoding it again on the way could change its spelling.
  EXPECT_EQ(seen[0].query, "x=1&y=%20z");
  EXPECT_EQ(valuesOf(seen[0].headers, "Authorization"), std::vector<std::string>{"Bearer test-token"});
  EXPECT_EQ(valuesOf(seen[0].headers, "Accept-Encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(valuesOf(seen[0].headers, "X-Custom"), std::vector<std::string>{"kept"});
  EXPECT_EQ(valuesOf(seen[0].headers, "Host"), std::vector<std::string>{f.platform.baseURL().substr(7)});
  EXPECT_THAT(log.lines(), ::testing::Contains("Proxying GET /restaurants/getPrinterApiKey -> " + f.platform.baseURL() +
                                               "/restaurants/getPrinterApiKey?x=1&y=%20z"));
}

TEST(ApiProxy, SignInThroughTheRelayAndCompressedAnswersPassUnchanged) {
  ProxyFixture f;
  auto login = httpDo(f.port(), "POST", "/restaurants/login", {{"Content-Type", "application/json"}},
                      "{\"email\":\"owner@example.com\",\"password\":\"secret\"}");
  EXPECT_EQ(login.status, 200);
  EXPECT_THAT(login.body, HasSubstr("\"token\":\"test-token\""));
  auto seen = f.platform.requestsTo("/restaurants/login");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "{\"email\":\"owner@example.com\",\"password\":\"secret\"}");

  // The explicit length of 4 keeps the zero byte, at which a plain C string would end. The rest is
  // not real gzip data, so a relay that tried to unpack it could not return these bytes.
  const std::string packed = std::string("\x1f\x8b\x08\x00", 4) + "opaque";
  f.platform.setHandler("/restaurants/packed", [&](const test::RecordedRequest&) {
    test::FakeResponse r;
    r.headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}};
    r.body = packed;
    return r;
  });
  auto r = httpDo(f.port(), "GET", "/restaurants/packed", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.body, packed);
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  // The length must be that of the packed bytes, as nothing is unpacked on the way.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(packed.size()));
}

TEST(ApiProxy, LargeBodiesAreStreamedThroughBeyondTheInMemoryLimit) {
  ProxyFixture f;
  f.platform.setHandler("/restaurants/upload", [](const test::RecordedRequest& req) {
    test::FakeResponse r;
    r.body = std::to_string(req.body.size());
    return r;
  });
  // 3 MiB is 3145728 bytes. A letter that changes every 1000 bytes, from 'a' to 'z' and round
  // again, lets the comparison below notice pieces that were swapped or repeated even when the
  // total size is right.
  std::string big(3 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  auto sized = httpDo(f.port(), "PUT", "/restaurants/upload", {{"Content-Type", "application/octet-stream"}}, big);
  EXPECT_EQ(sized.status, 200);
  EXPECT_EQ(sized.body, std::to_string(big.size()));

  // The same body, chunked.
  HttpConnection c(f.port());
  http::request<http::string_body> req{http::verb::post, "/restaurants/upload", 11};
  req.set(http::field::host, "127.0.0.1");
  // Chunked sending carries no Content-Length, so the relay has to pass the body on without
  // knowing its size beforehand.
  req.chunked(true);
  req.body() = big;
  http::write(c.socket(), req);
  auto chunked = c.read();
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, std::to_string(big.size()));
  auto seen = f.platform.requestsTo("/restaurants/upload");
  ASSERT_EQ(seen.size(), 2u);
  // Compared as a whole, but not printed when it differs.
  EXPECT_TRUE(seen[0].body == big) << seen[0].body.size() << " bytes arrived";
  EXPECT_TRUE(seen[1].body == big) << seen[1].body.size() << " bytes arrived";
}

TEST(ApiProxy, RedirectsAreFollowed) {
  ProxyFixture f;
  f.platform.setHandler("/restaurants/old", [](const test::RecordedRequest&) {
    test::FakeResponse r;
    r.status = 302;
    r.headers = {{"Location", "/restaurants/new"}};
    return r;
  });
  f.platform.setHandler("/restaurants/new", [](const test::RecordedRequest&) {
    test::FakeResponse r;
    r.body = "moved here";
    return r;
  });
  // The client sees the final 200 and not the 302, so the relay itself fetched the new location.
  auto r = httpDo(f.port(), "GET", "/restaurants/old");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "moved here");
}

// Four separate setups share one log: a platform that is gone, one that never answers, an unusable
// base address, and requests that the local server must settle by itself.
TEST(ApiProxy, FailuresAnswer502Or500AndNothingIsRelayedThatShouldNotBe) {
  test::CapturedLog log;
  {
    // The inner scope starts a platform just to obtain an address and then destroys it, leaving a
    // well-formed URL where a connection should fail.
    std::string closed;
    {
      test::FakePlatform gone;
      closed = gone.baseURL();
    }
    ServerHarness::Settings s;
    s.apiBaseURL = closed;
    ServerHarness h(s);
    auto r = httpDo(h.port, "POST", "/restaurants/login", {}, "{}");
    EXPECT_EQ(r.status, 502);
    EXPECT_THAT(r.body, StartsWith("{\"error\":\"Proxy request failed: "));
    EXPECT_EQ(log.matching("Proxy request failed: ").size(), 1u);
  }
  {
    // The 400 ms limit must end the wait on a handler that hangs. The 3 s bound below leaves room
    // for a slow machine but is far below the 30 s default.
    ProxyFixture f("", 400ms);
    f.platform.setHandler("/restaurants/slow", [](const test::RecordedRequest&) {
      test::FakeResponse r;
      r.hang = true;
      return r;
    });
    auto start = std::chrono::steady_clock::now();
    auto r = httpDo(f.port(), "GET", "/restaurants/slow");
    EXPECT_EQ(r.status, 502);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  {
    // A bad base address does not stop the server from starting. It shows when a request is
    // relayed, and answers 500 because no request could be built, whereas 502 means that sending
    // one failed.
    ServerHarness::Settings s;
    s.apiBaseURL = "not a url";
    ServerHarness h(s);
    auto r = httpDo(h.port, "GET", "/restaurants/login");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"Failed to create proxy request\"}\n");
  }
  {
    ProxyFixture f;
    std::string own = "http://127.0.0.1:" + std::to_string(f.port());
    EXPECT_EQ(httpDo(f.port(), "OPTIONS", "/restaurants/login", {{"Origin", own}}).status, 200);
    EXPECT_EQ(httpDo(f.port(), "POST", "/restaurants/login", {{"Origin", "http://evil.example"}}, "{}").status, 403);
    auto redirect = httpDo(f.port(), "GET", "/restaurants");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("Location"), "/restaurants/");
    // The preflight, the foreign origin and the bare path were all answered locally, so the
    // platform must have recorded nothing.
    EXPECT_TRUE(f.platform.requests().empty());
  }
}

TEST(ApiProxy, EncodedPathsAreSentEncoded) {
  ProxyFixture f;
  // No handler is set for this path and the answer does not matter; the check is on the path the
  // platform recorded, with %20 and %22 still encoded.
  auto r = httpDo(f.port(), "GET", "/restaurants/a%20b/%22q%22");
  (void)r;
  auto all = f.platform.requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "/restaurants/a%20b/%22q%22");
}

}  // namespace
}  // namespace brivex::test
