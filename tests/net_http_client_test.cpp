#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <future>
#include <thread>

#include "net/http_client.hpp"
#include "net/url.hpp"
#include "support/fake_platform.hpp"
#include "support/wait_until.hpp"

namespace brivex::net {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::FakeResponse;
using test::RecordedRequest;

// Headers the client is expected to send besides the caller's.
Headers withoutFraming(const Headers& headers) {
  Headers out;
  for (const auto& h : headers) {
    // Names are compared exactly here, whereas findHeader ignores case. A framing header sent in
    // other letter case stays in the result and fails the comparison with the caller's list.
    if (h.name == "Host" || h.name == "Content-Length" || h.name == "Transfer-Encoding") continue;
    out.push_back(h);
  }
  return out;
}

FakeResponse reply(int status, Headers headers, std::string body) {
  FakeResponse f;
  f.status = status;
  f.headers = std::move(headers);
  f.body = std::move(body);
  return f;
}

// Builds the request for the order event stream. The fake holds this connection open, so a Read on
// it blocks until the test sends bytes, ends the streams or drops them.
Request streamRequest(const FakePlatform& platform) {
  Request r;
  r.url = platform.baseURL() + "/v1/orders/printer?businessId=" + platform.businessId();
  r.headers = {{"Accept", "text/event-stream"},  {"Authorization", "Bearer " + platform.apiKey()},
               {"X-Api-Key", platform.apiKey()}, {"X-Business-Id", platform.businessId()},
               {"Cache-Control", "no-cache"},    {"Connection", "keep-alive"}};
  return r;
}

// Returns what arrived before the end or before an error, without telling which. Callers compare
// the result with the full expected body, so a body cut short still shows. A small bufferSize
// forces many reads.
std::string readAll(BodyReader& body, std::size_t bufferSize = 4096) {
  std::string out;
  std::vector<char> buffer(bufferSize);
  for (;;) {
    auto n = body.Read(buffer);
    if (!n || *n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

TEST(HttpClientRequest, SendsExactlyTheCallersHeadersInOrder) {
  FakePlatform platform;
  platform.setHandler("/echo", [](const RecordedRequest&) { return FakeResponse{}; });
  Request r;
  r.url = platform.baseURL() + "/echo?x=1&y=%20";
  // The repeated name must arrive as two lines and the empty value must not vanish. libcurl takes
  // a plain "Name:" as an order to leave the header out, so an empty value needs its own form
  // there.
  r.headers = {{"X-One", "1"}, {"X-Multi", "a"}, {"X-Multi", "b"}, {"Authorization", "Bearer t"}, {"X-Empty", ""}};
  auto response = HttpClient().Do(r);
  ASSERT_TRUE(response) << response.error().message();
  auto recorded = platform.requestsTo("/echo");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET");
  // The query travels as written: "%20" is neither decoded nor escaped a second time.
  EXPECT_EQ(recorded[0].target, "/echo?x=1&y=%20");
  // No Accept, User-Agent, Expect or Content-Type of the client's own.
  EXPECT_EQ(withoutFraming(recorded[0].headers), r.headers);
  EXPECT_EQ(findHeader(recorded[0].headers, "host"), "127.0.0.1:" + std::to_string(platform.port()));
}

TEST(HttpClientRequest, FramingHeadersOfTheCallerAreNotCopied) {
  FakePlatform platform;
  platform.setHandler("/echo", [](const RecordedRequest&) { return FakeResponse{}; });
  Request r;
  r.method = "POST";
  r.url = platform.baseURL() + "/echo";
  // Both framing values are wrong on purpose. Had the 999 been sent with the five bytes of
  // "hello", the server would wait for 994 more; the client must work out the length from the body
  // and the host from the URL.
  r.headers = {{"Host", "evil.example"}, {"Content-Length", "999"}, {"Content-Type", "text/plain"}};
  r.body = "hello";
  ASSERT_TRUE(HttpClient().Do(r));
  auto rec = platform.requestsTo("/echo").at(0);
  EXPECT_EQ(rec.body, "hello");
  EXPECT_EQ(findHeader(rec.headers, "Host"), "127.0.0.1:" + std::to_string(platform.port()));
  EXPECT_EQ(findHeader(rec.headers, "Content-Length"), "5");
  EXPECT_EQ(findHeader(rec.headers, "Content-Type"), "text/plain");
}

TEST(HttpClientRequest, MethodsAndBodies) {
  FakePlatform platform;
  platform.setHandler("/echo", [](const RecordedRequest&) { return FakeResponse{}; });
  std::string big(300 * 1024, 'x');
  // A repeating alphabet makes lost or doubled pieces visible. A missing piece of 7000 bytes would
  // shift the letters after it by 6, since 7000 % 26 is 6; a body of equal letters would only show
  // a wrong length.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);

  struct Case {
    std::string method;
    std::string body;
    bool streamed;
    // Whether a streamed body announces its total in bodySize. It has no effect on a body given as
    // a string.
    bool sized;
  };
  const Case cases[] = {
      {"GET", "", false, false},         {"DELETE", "", false, false},  {"POST", "{\"a\":1}", false, false},
      {"PUT", "put body", false, false}, {"PATCH", big, true, true},    {"POST", big, true, false},
      {"POST", "", false, false},        {"OPTIONS", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.streamed ? " streamed" : "") + (c.sized ? " sized" : ""));
    Request r;
    r.method = c.method;
    r.url = platform.baseURL() + "/echo";
    if (c.streamed) {
      // The position sits behind a shared pointer because the lambda is not mutable, and so that
      // copies of the body source carry on from the same place instead of starting over.
      auto pos = std::make_shared<std::size_t>(0);
      std::string body = c.body;
      r.bodySource = [pos, body](std::span<char> buffer) -> Result<std::size_t> {
        // Small pieces, as a body arriving from a socket would come.
        std::size_t n = std::min({buffer.size(), body.size() - *pos, std::size_t{7000}});
        std::copy_n(body.data() + *pos, n, buffer.data());
        *pos += n;
        // Zero once all bytes are handed out, which marks the end of the body. The 307200 bytes of
        // big take at least 44 calls that return data, then one that returns zero.
        return n;
      };
      // Left unset, the length is unknown when the head is sent, so the body has to go out
      // chunked, as checked below.
      if (c.sized) r.bodySize = static_cast<std::int64_t>(c.body.size());
    } else {
      r.body = c.body;
    }
    auto response = HttpClient().Do(r);
    ASSERT_TRUE(response) << response.error().message();
    // The cases share one fake and one path, so the newest record is the one that belongs to this
    // case.
    auto recorded = platform.requests().back();
    EXPECT_EQ(recorded.method, c.method);
    EXPECT_EQ(recorded.body, c.body);
    // libcurl adds a form Content-Type to a POST, and may add "Expect: 100-continue" to a large
    // body, unless told otherwise. Neither may reach the server here.
    EXPECT_FALSE(findHeader(recorded.headers, "Content-Type").has_value());
    EXPECT_FALSE(findHeader(recorded.headers, "Expect").has_value());
    if (c.streamed && !c.sized) {
      EXPECT_EQ(findHeader(recorded.headers, "Transfer-Encoding"), "chunked");
    }
  }
}

TEST(HttpClientRequest, BodySourceErrorAbortsTheRequest) {
  FakePlatform platform;
  platform.setHandler("/echo", [](const RecordedRequest&) { return FakeResponse{}; });
  Request r;
  r.method = "POST";
  r.url = platform.baseURL() + "/echo";
  // Fails on the first call, before any body byte. The source's own message has to come through in
  // the error of Do, so that the caller learns why the request ended.
  r.bodySource = [](std::span<char>) -> Result<std::size_t> { return fail("browser went away"); };
  auto response = HttpClient().Do(r);
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), testing::HasSubstr("browser went away"));
}

TEST(HttpClientRequest, UnusableRequestsAreRefusedBeforeSending) {
  FakePlatform platform;
  struct Case {
    std::string method;
    std::string url;
    Headers headers;
  };
  // Covers URLs that are malformed, empty or of another scheme, methods that are empty or contain
  // a space, and bad headers. A line break inside a value would end that header and begin another
  // one.
  const Case cases[] = {
      {"GET", "not a url", {}},
      {"GET", "ftp://127.0.0.1/x", {}},
      {"GET", "", {}},
      {"BAD METHOD", platform.baseURL() + "/x", {}},
      {"", platform.baseURL() + "/x", {}},
      {"GET", platform.baseURL() + "/x", {{"X-Bad", "a\r\nInjected: 1"}}},
      {"GET", platform.baseURL() + "/x", {{"Bad Name", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    Request r;
    r.method = c.method;
    r.url = c.url;
    r.headers = c.headers;
    auto response = HttpClient().Do(r);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message(), testing::StartsWith("invalid request: "));
    EXPECT_TRUE(response.error().is(errc::invalid_request));
  }
  // The last four cases point at the running fake, so an empty record shows that they were refused
  // before anything was sent, not turned down by the server.
  EXPECT_TRUE(platform.requests().empty());
}

TEST(HttpClientResponse, StatusHeadersAndBodyPassUnchanged) {
  FakePlatform platform;
  // The explicit length is needed because the data contains zero bytes: built from the bare
  // literal, the string would stop after three bytes.
  const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff", 15);
  platform.setHandler("/thing", [&](const RecordedRequest&) {
    FakeResponse f;
    f.status = 400;
    f.headers = {{"Content-Type", "application/json"},
                 {"Set-Cookie", "a=1"},
                 {"Set-Cookie", "b=2"},
                 {"Content-Encoding", "gzip"}};
    f.body = gzipped;
    return f;
  });
  Request r;
  r.url = platform.baseURL() + "/thing";
  r.headers = {{"Accept-Encoding", "gzip"}};
  auto response = HttpClient().Do(r);
  ASSERT_TRUE(response) << response.error().message();
  // A 4xx answer is a result, not a failure of Do: status, headers and body are handed on for the
  // caller to judge.
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, gzipped);  // not decompressed
  // Repeated Set-Cookie lines must stay separate and in order, because cookies cannot be joined
  // with commas as other list headers can.
  Headers cookies;
  for (const auto& h : response->headers) {
    if (h.name == "Set-Cookie") cookies.push_back(h);
  }
  EXPECT_EQ(cookies, (Headers{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
  EXPECT_EQ(findHeader(response->headers, "content-encoding"), "gzip");
}

TEST(HttpClientResponse, LargeBodyArrivesWhole) {
  FakePlatform platform;
  std::string body(5 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of 1000 or
  // 4096 bytes, and a block lost or swapped on the way changes the content. It also includes zero
  // bytes.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  platform.setHandler("/big", [&](const RecordedRequest&) {
    FakeResponse f;
    f.body = body;
    return f;
  });
  Request r;
  r.url = platform.baseURL() + "/big";
  auto opened = HttpClient().Open(r);
  ASSERT_TRUE(opened) << opened.error().message();
  // Reads of 1000 bytes can be smaller than what the network delivers at once, so the reader has
  // to keep the rest for the next call without losing or repeating any.
  EXPECT_EQ(readAll(*opened->body, 1000), body);
}

TEST(HttpClientResponse, BodyLimitOfDo) {
  FakePlatform platform;
  platform.setHandler("/x", [](const RecordedRequest&) { return reply(200, {}, std::string(1000, 'a')); });
  Request r;
  r.url = platform.baseURL() + "/x";
  // The limit is inclusive: a body of 1000 bytes fails with a limit of 999 and passes with 1000.
  // Going over is an error, not a shortened body.
  auto tooSmall = HttpClient().Do(r, {}, 999);
  ASSERT_FALSE(tooSmall);
  EXPECT_TRUE(tooSmall.error().is(std::errc::message_size));
  auto exact = HttpClient().Do(r, {}, 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 1000u);
}

TEST(HttpClientRedirects, FollowedOrReturnedAsConfigured) {
  FakePlatform platform;
  platform.setHandler("/old", [](const RecordedRequest&) { return reply(302, {{"Location", "/new?k=v"}}, "moved"); });
  platform.setHandler("/see-other", [](const RecordedRequest&) { return reply(303, {{"Location", "/new"}}, ""); });
  // Answers with the method it received, so that the tests below can see which method the client
  // used after a redirect.
  platform.setHandler("/new", [](const RecordedRequest& rec) { return reply(200, {}, "new " + rec.method); });

  Request get;
  get.url = platform.baseURL() + "/old";
  auto followed = HttpClient().Do(get);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "new GET");
  EXPECT_EQ(platform.requestsTo("/new").at(0).target, "/new?k=v");

  // With following switched off, the 302 itself is the result, with its own body and an unresolved
  // Location. The zero time limit does not expire at once.
  auto notFollowed = HttpClient(ClientOptions{0ms, false}).Do(get);
  ASSERT_TRUE(notFollowed);
  EXPECT_EQ(notFollowed->status, 302);
  EXPECT_EQ(notFollowed->body, "moved");
  EXPECT_EQ(findHeader(notFollowed->headers, "Location"), "/new?k=v");

  Request post;
  post.method = "POST";
  post.url = platform.baseURL() + "/see-other";
  post.body = "x";
  auto seeOther = HttpClient().Do(post);
  ASSERT_TRUE(seeOther);
  // A 303 asks for the other address to be fetched with GET, so the POST must not be repeated as a
  // POST.
  EXPECT_EQ(seeOther->body, "new GET");
}

TEST(HttpClientRedirects, EndlessRedirectsFail) {
  FakePlatform platform;
  platform.setHandler("/loop", [](const RecordedRequest&) { return reply(302, {{"Location", "/loop"}}, ""); });
  Request r;
  r.url = platform.baseURL() + "/loop";
  // Past the limit the call fails rather than handing back the last 302.
  EXPECT_FALSE(HttpClient().Do(r));
  EXPECT_EQ(platform.requestsTo("/loop").size(), 11u);  // the first and 10 redirects
}

TEST(HttpClientFailures, RefusedConnectionIsATransportError) {
  std::uint16_t port;
  {
    // Starting a fake and letting it go yields a port on which it no longer listens, so that the
    // connection is refused rather than left to time out.
    FakePlatform gone;
    port = gone.port();
  }
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto response = HttpClient().Do(r);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(std::errc::connection_refused)) << response.error().message();
  // Transport errors begin with the method, written "Get" for GET, and the quoted URL, so that a
  // log line tells which request failed.
  EXPECT_THAT(response.error().message(), testing::StartsWith("Get \"" + r.url + "\": "));
}

TEST(HttpClientFailures, TimeOutCoversTheWholeExchange) {
  FakePlatform platform;
  platform.setHandler("/hang", [](const RecordedRequest&) {
    FakeResponse f;
    f.hang = true;
    return f;
  });
  platform.setHandler("/slow-body", [](const RecordedRequest&) {
    FakeResponse f;
    // Six pieces with 100 ms between them take about half a second, twice the limit of 250 ms,
    // while no single gap reaches it. A limit that started again with each arriving piece would
    // not catch this; one over the whole exchange does.
    f.chunks = {"a", "b", "c", "d", "e", "f"};
    f.chunkGap = 100ms;
    return f;
  });
  HttpClient client(ClientOptions{std::chrono::milliseconds(250)});
  for (const char* path : {"/hang", "/slow-body"}) {
    SCOPED_TRACE(path);
    Request r;
    r.url = platform.baseURL() + path;
    auto response = client.Do(r);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(std::errc::timed_out)) << response.error().message();
  }
  // Without a limit the slow body arrives whole.
  Request r;
  r.url = platform.baseURL() + "/slow-body";
  auto whole = HttpClient().Do(r);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->body, "abcdef");
}

TEST(HttpClientStreaming, BodyBytesArriveAsTheyAreSent) {
  FakePlatform platform;
  std::stop_source stop;
  auto opened = HttpClient().Open(streamRequest(platform), stop.get_token());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->head.status, 200);
  EXPECT_EQ(findHeader(opened->head.headers, "Content-Type"), "text/event-stream");
  // Wait for the fake to hold the stream before sending: the client having the response head does
  // not by itself show that the fake is ready to send on it.
  ASSERT_TRUE(platform.waitForStreams(1, 5s));

  char buffer[64];
  // The second piece is sent only after the first has been read in full. A client that held bytes
  // back until its buffer filled up would block here.
  for (std::string piece : {"first", "second piece"}) {
    platform.sendRaw(piece);
    std::string got;
    // One piece may arrive split over several reads, so gather until its length is reached.
    while (got.size() < piece.size()) {
      auto n = opened->body->Read(buffer);
      ASSERT_TRUE(n) << n.error().message();
      ASSERT_GT(*n, 0u);
      got.append(buffer, *n);
    }
    EXPECT_EQ(got, piece);
  }
  platform.endStreams();
  // A stream ended in order reads as zero bytes without an error, which is how a caller tells it
  // from a dropped connection.
  auto end = opened->body->Read(buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(HttpClientStreaming, AReaderOnAQuietStreamSleeps) {
  FakePlatform platform;
  auto opened = HttpClient().Open(streamRequest(platform));
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(platform.waitForStreams(1, 5s));

  // What the reading thread spends while its Read waits half a second for the next byte:
  // asleep, next to no processor time and a few context switches; spinning, the whole
  // half second (idle machine) or a context switch per scheduler slice (busy machine).
  struct Spent {
    std::chrono::microseconds cpu{0};
    long switches = 0;
  };
  auto reading = std::async(std::launch::async, [&]() -> Spent {
    rusage before{}, after{};
    // RUSAGE_THREAD is Linux's count for the calling thread alone, so both samples must be taken
    // on the reading thread. Taken here, the first one also leaves out the cost of starting that
    // thread.
    getrusage(RUSAGE_THREAD, &before);
    char buffer[16];
    auto n = opened->body->Read(buffer);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_TRUE(n && *n == 1u);
    auto micros = [](const timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    // User and system time are added because a loop of polling calls spends much of its time in
    // the kernel. Voluntary and forced switches are added too: a sleeper causes the first kind, a
    // spinner on a busy machine the second.
    return {micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime),
            (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw)};
  });
  std::this_thread::sleep_for(500ms);  // the quiet spell the reader must sleep through
  platform.sendRaw("x");
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  Spent spent = reading.get();
  // Asleep it takes well under a millisecond and two or three switches; spinning took
  // 100 ms and 31 switches even on a machine busy with other work.
  EXPECT_LT(spent.cpu, 25ms);
  EXPECT_LT(spent.switches, 10);
}

TEST(HttpClientStreaming, DroppedConnectionIsAReadError) {
  FakePlatform platform;
  auto opened = HttpClient().Open(streamRequest(platform));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  platform.sendRaw("partial");
  // Cuts the connection right after the bytes. What arrived before the cut must still be
  // delivered, and only then may Read fail.
  platform.dropStreams();
  std::string got;
  char buffer[64];
  for (;;) {
    auto n = opened->body->Read(buffer);
    if (!n) break;
    ASSERT_NE(*n, 0u) << "a cut connection must not look like a clean end";
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "partial");
}

// A stop must end the wait at once; the poll interval is far longer than the bound here.
TEST(HttpClientCancellation, StopEndsABlockedWaitPromptly) {
  FakePlatform platform;
  platform.setHandler("/hang", [](const RecordedRequest&) {
    FakeResponse f;
    f.hang = true;
    return f;
  });

  struct Case {
    std::string name;
    bool waitForHead;  // else: block in Read on a silent stream
  };
  for (const Case& c : {Case{"before the answer", true}, Case{"while reading the body", false}}) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    Request r = c.waitForHead ? Request{} : streamRequest(platform);
    if (c.waitForHead) r.url = platform.baseURL() + "/hang";
    // One result serves both cases. With the hanging path Open itself returns the error; with the
    // stream Open succeeds and the blocked Read returns it.
    auto outcome = std::async(std::launch::async, [&]() -> Result<std::size_t> {
      auto opened = HttpClient().Open(r, stop.get_token());
      if (!opened) return fail(opened.error());
      char buffer[16];
      return opened->body->Read(buffer);
    });
    // The request has reached the server, which holds it: the client waits from here on.
    if (c.waitForHead) {
      // Stopping before the request has arrived would test a stop during connecting instead of one
      // during the wait for an answer.
      ASSERT_TRUE(test::waitUntil([&] { return !platform.requestsTo("/hang").empty(); }));
    } else {
      ASSERT_TRUE(platform.waitForStreams(1, 5s));
    }
    auto before = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready);
    auto result = outcome.get();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(std::errc::operation_canceled)) << result.error().message();
  }
  // The client closed its side, so the fake sees the stream go.
  EXPECT_TRUE(platform.waitForNoOpenStreams(5s));
}

TEST(HttpClientCancellation, StopRequestedBeforeOpen) {
  FakePlatform platform;
  std::stop_source stop;
  stop.request_stop();
  auto opened = HttpClient().Open(streamRequest(platform), stop.get_token());
  ASSERT_FALSE(opened);
  // The same code as for a stop in the middle of a wait, so callers need to handle only one.
  EXPECT_TRUE(opened.error().is(std::errc::operation_canceled));
}

// Form rules apply: a space becomes a plus sign, where escapePath in brivex::http writes "%20",
// and the slash is escaped as well. Other text is escaped byte by byte, so one ä gives two
// escapes.
TEST(QueryEscape, EscapesLikeAFormValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"business-1", "business-1"}, {"a b", "a+b"},         {"a&b=c", "a%26b%3Dc"}, {"x/y?z#", "x%2Fy%3Fz%23"},
      {"Ab9-_.~", "Ab9-_.~"},       {"\xc3\xa4", "%C3%A4"}, {"100%", "100%25"},     {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(queryEscape(in), want) << in;
}

TEST(UrlOrigin, SchemeHostAndPortOfAbsoluteUrls) {
  struct Case {
    const char* url;
    // Empty for relative URLs, a missing host, an unclosed bracket, or a port that is not a number
    // up to 65535. Otherwise scheme and host are in lower case, user info and brackets are gone,
    // and a missing port is filled in from the scheme: 443 for https, 0 for ftp.
    std::optional<UrlOrigin> origin;
  } cases[] = {
      {"https://API.Brivex.com/v1?x=1", UrlOrigin{"https", "api.brivex.com", 443}},
      {"HTTP://127.0.0.1:8080", UrlOrigin{"http", "127.0.0.1", 8080}},
      {"http://user:pw@host.example:81/p", UrlOrigin{"http", "host.example", 81}},
      {"https://[FD00::50]:8443/", UrlOrigin{"https", "fd00::50", 8443}},
      {"https://[::1]/", UrlOrigin{"https", "::1", 443}},
      {"ftp://files.example/", UrlOrigin{"ftp", "files.example", 0}},
      {"https://host?q=a:b", UrlOrigin{"https", "host", 443}},
      {"/relative/path", std::nullopt},
      {"//host/path", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://host:65536/", std::nullopt},
      {"https://host:44x/", std::nullopt},
      {"https://[::1/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parseOrigin(c.url), c.origin);
  }
}

TEST(UrlReference, LocationValuesResolveAgainstTheRequestUrl) {
  // The base has a path and a query so that the cases show what is kept: "stream" replaces only
  // the last segment, "?businessId=c" keeps the whole path, and "//other.example" takes over just
  // the scheme. The base's own query does not survive in any of them.
  const std::string base = "https://api.example/v1/orders/printer?businessId=b";
  struct Case {
    const char* reference;
    const char* want;
  } cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"//other.example/x?y=1", "https://other.example/x?y=1"},
      {"/v2/stream?businessId=b", "https://api.example/v2/stream?businessId=b"},
      {"?businessId=c", "https://api.example/v1/orders/printer?businessId=c"},
      {"stream", "https://api.example/v1/orders/stream"},
      {"  /padded  ", "https://api.example/padded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resolveReference(base, c.reference), std::optional<std::string>(c.want));
  }
  // A base without a path counts as the root, so a slash is put between host and reference.
  EXPECT_EQ(resolveReference("https://host", "x"), std::optional<std::string>("https://host/x"));
  EXPECT_EQ(resolveReference("not a url", "/x"), std::nullopt);
}

}  // namespace
}  // namespace brivex::net
