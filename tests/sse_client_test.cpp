/*
 * Runs the event-stream client against a fake HTTP server and checks what comes out of it: queued
 * events, queued status changes, the current status and the log. A typical test connects, waits
 * until the server has seen the stream and the client reports itself connected, then sends data or
 * breaks the connection. Back-off waits go through a fake sleeper and idle limits through a manual
 * clock, so these times need not really pass. The log, server, sleeper and clock are declared
 * before the client, because destroying the client joins its connection task, which may still use
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "sse/client.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_sleeper.hpp"
#include "support/manual_clock.hpp"
#include "support/wait_until.hpp"

namespace brivex::sse {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::FakePlatform;
using test::FakeSleeper;
using testing::ElementsAre;

// Empties the status queue without waiting, so it returns only the changes queued by now. A test
// has to wait for the last change it expects before it calls this.
std::vector<ConnectionStatus> drainStatuses(Client& c) {
  std::vector<ConnectionStatus> out;
  while (auto s = c.StatusChanges().tryReceive()) out.push_back(*s);
  return out;
}

// Polls the current status and not the queue, so the queued changes stay in place for a later
// drainStatuses. A status held only briefly can be missed between two polls.
bool waitForStatus(const Client& c, ConnectionStatus want, std::chrono::milliseconds timeout = 5s) {
  return test::waitUntil([&] { return c.Status() == want; }, timeout);
}

// Waits up to five seconds. An empty result means that no event came, so callers check it before
// they read the data.
std::optional<Event> nextEvent(Client& c) { return c.Events().receiveFor(5s); }

// Sends two events one after the other and expects each to be the next one queued: a
// second reader beside the current one would queue a copy of the first before the second.
void expectEachEventOnce(FakePlatform& platform, Client& c) {
  // The second round does the real check: had the first event been queued twice, its copy {"n":1}
  // would come out where {"n":2} is expected. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  for (const char* data : {"{\"n\":1}", "{\"n\":2}"}) {
    platform.sendEvent("order", data);
    auto e = nextEvent(c);
    ASSERT_TRUE(e) << data;
    EXPECT_EQ(e->Data, data) << "an event was queued twice";
  }
}

// Connects a client to `platform` with its back-off held and waits for the first failed
// attempt; the client is returned waiting in that back-off.
std::unique_ptr<Client> connectUntilFirstFailure(const FakePlatform& platform, FakeSleeper& sleeper,
                                                 ClientOptions options = {}) {
  // The hold must be in place before Connect. Otherwise the client would pass through its back-off
  // and could make further attempts before the caller looks at the log and the status.
  sleeper.hold();
  // Replaces any sleep function the caller has put into the options; the other options are passed
  // on unchanged. The sleeper must outlive the returned client.
  options.sleep = sleeper.sleeper();
  auto c = NewClient(platform.baseURL(), options);
  c->Connect(platform.apiKey(), platform.businessId());
  // An EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // that returns one. The client is therefore handed back even after a failure here.
  EXPECT_TRUE(sleeper.waitForWaits(1, 10s)) << "the first attempt never failed";
  return c;
}

// The log line of a first failed attempt with `error`.
std::string firstRetryLine(const std::string& error) {
  // Fits only the first failure after a start or a success, as the delay and the attempt number
  // are fixed.
  return "SSE connection error: " + error + ". Reconnecting in 2s (attempt 1)";
}

TEST(SseStatusText, AllFourValues) {
  EXPECT_EQ(toString(ConnectionStatus::Disconnected), "disconnected");
  EXPECT_EQ(toString(ConnectionStatus::Connecting), "connecting");
  EXPECT_EQ(toString(ConnectionStatus::Connected), "connected");
  EXPECT_EQ(toString(ConnectionStatus::Error), "error");
}

// The limit applies to the kept bytes, and the three dots come on top. In the last case a limit of
// 3 keeps one two-byte character and the first half of the next, so the result need not be valid
// UTF-8.
TEST(SseTruncate, CountsBytes) {
  EXPECT_EQ(truncateString("abc", 3), "abc");
  EXPECT_EQ(truncateString("abcd", 3), "abc...");
  EXPECT_EQ(truncateString("", 0), "");
  EXPECT_EQ(truncateString("\xc3\xa4\xc3\xa4", 3), "\xc3\xa4\xc3...");
}

// The data is parsed and written again, which sorts its keys and drops the blank in [1, 2]. Data
// that is not JSON becomes null, so the outer object stays valid JSON.
TEST(SseEventJson, DataIsEmbeddedAsJson) {
  EXPECT_EQ(json::marshal(Event{"order", R"({"type":"NEW_ORDER","body":[1, 2]})"}),
            R"({"type":"order","data":{"body":[1,2],"type":"NEW_ORDER"}})");
  EXPECT_EQ(json::marshal(Event{"message", "not json"}), R"({"type":"message","data":null})");
}

// Without any failure the back-off is 1s. Each failure doubles it, which is why the first retry
// elsewhere in these tests comes after 2s. Disconnect has to be harmless before any Connect and
// when repeated.
TEST(SseClient, NewClientStartsNothing) {
  auto c = NewClient("http://127.0.0.1:1/");
  EXPECT_EQ(c->Status(), ConnectionStatus::Disconnected);
  EXPECT_FALSE(c->IsConnected());
  EXPECT_EQ(c->calculateBackoff(), 1s);
  c->Disconnect();
  c->Disconnect();
  // The status was "disconnected" already: nothing is offered.
  EXPECT_TRUE(drainStatuses(*c).empty());
}

TEST(SseClient, RequestCarriesTheSixHeadersAndTheEscapedBusinessId) {
  CapturedLog log;
  FakePlatform::Options options;
  // Each special character shows in the query: the blank becomes +, & becomes %26, = becomes %3D
  // and the two UTF-8 bytes of ä become %C3%A4. The X-Business-Id header carries the same value
  // unescaped.
  options.businessId = "biz 1&x=ä";
  FakePlatform platform(options);
  auto c = NewClient(platform.baseURL() + "/");  // one trailing "/" is dropped
  ASSERT_TRUE(c->Connect(platform.apiKey(), platform.businessId()));
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
  EXPECT_TRUE(c->IsConnected());
  EXPECT_EQ(c->GetApiKey(), platform.apiKey());
  EXPECT_EQ(c->GetBusinessID(), "biz 1&x=ä");

  auto req = platform.requestsTo("/v1/orders/printer").at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/orders/printer?businessId=biz+1%26x%3D%C3%A4");
  net::Headers sent;
  // Only Host is left out. The rest is compared as a whole list, so an additional, missing or
  // reordered header fails the test.
  for (const auto& h : req.headers) {
    if (h.name != "Host") sent.push_back(h);
  }
  EXPECT_EQ(sent, (net::Headers{{"Accept", "text/event-stream"},
                                {"Authorization", "Bearer " + platform.apiKey()},
                                {"X-Api-Key", platform.apiKey()},
                                {"X-Business-Id", "biz 1&x=ä"},
                                {"Cache-Control", "no-cache"},
                                {"Connection", "keep-alive"}}));
  EXPECT_TRUE(req.body.empty());
  // The server can see the request before the client has written its line, so the test waits for
  // the line before it compares.
  ASSERT_TRUE(log.waitFor("SSE connected to ", 5s));
  EXPECT_THAT(log.matching("SSE connected to "), ElementsAre("SSE connected to " + platform.baseURL() +
                                                             "/v1/orders/printer?businessId=biz+1%26x%3D%C3%A4"));
  // The key is never logged.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(platform.apiKey()), std::string::npos) << line;

  c->Disconnect();
  // The queue has kept the changes since Connect, so this checks the whole life of one connection
  // in order.
  EXPECT_THAT(drainStatuses(*c),
              ElementsAre(ConnectionStatus::Connecting, ConnectionStatus::Connected, ConnectionStatus::Disconnected));
}

TEST(SseClient, EventsFromTheStreamReachTheQueue) {
  CapturedLog log;
  FakePlatform platform;
  auto c = NewClient(platform.baseURL());
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));

  platform.sendEvent("order", R"({"type":"NEW_ORDER","body":{}})");
  // Sent without an event name; the client must give it the type "message".
  platform.sendEvent("", R"({"a":1})");
  // The pieces split the stream inside the event name, between two data lines and between a \r and
  // its \n. The pause of 5 ms makes it likely that they arrive as separate reads. The expected
  // event has the two data lines directly after each other: {"half": and 1} give {"half":1}.
  platform.sendRawParts({"event: ord", "er\r\ndata: {\"half\":", "\r\ndata: 1}\r", "\n\r\n"}, 5ms);
  // 158 bytes in all, above the 100 bytes that the log line shows. Only the log text is shortened;
  // the queued event must stay whole.
  std::string big = "{\"k\":\"" + std::string(150, 'v') + "\"}";
  platform.sendEvent("order", big);

  auto e1 = nextEvent(*c), e2 = nextEvent(*c), e3 = nextEvent(*c), e4 = nextEvent(*c);
  ASSERT_TRUE(e1 && e2 && e3 && e4);
  EXPECT_EQ(*e1, (Event{"order", R"({"type":"NEW_ORDER","body":{}})"}));
  EXPECT_EQ(*e2, (Event{"message", R"({"a":1})"}));
  EXPECT_EQ(*e3, (Event{"order", R"({"half":1})"}));
  EXPECT_EQ(*e4, (Event{"order", big}));  // queued whole
  // Read without waiting, after the fourth event was taken from the queue. This relies on the
  // client writing the log line before it queues the event.
  EXPECT_THAT(log.matching("SSE event: "),
              ElementsAre(R"(SSE event: type=order, data={"type":"NEW_ORDER","body":{}})",
                          R"(SSE event: type=message, data={"a":1})", R"(SSE event: type=order, data={"half":1})",
                          "SSE event: type=order, data=" + big.substr(0, 100) + "..."));
}

TEST(SseClient, RefusedCredentialsBackOffDoublingThenReconnect) {
  CapturedLog log;
  FakePlatform platform;
  // Three refusals and then success: the waits are 2s, 4s and 8s, and the fourth request gets the
  // stream.
  platform.failNextStreams(3, 401, "Unauthorized");
  FakeSleeper sleeper;
  ClientOptions options;
  options.sleep = sleeper.sleeper();
  auto c = NewClient(platform.baseURL(), options);
  c->Connect(platform.apiKey(), platform.businessId());
  // Only accepted streams count here, so the wait spans all three refused attempts.
  ASSERT_TRUE(platform.waitForStreams(1, 10s));
  ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
  EXPECT_THAT(
      log.matching("SSE connection error"),
      ElementsAre("SSE connection error: server returned status 401: Unauthorized. Reconnecting in 2s (attempt 1)",
                  "SSE connection error: server returned status 401: Unauthorized. Reconnecting in 4s (attempt 2)",
                  "SSE connection error: server returned status 401: Unauthorized. Reconnecting in 8s (attempt 3)"));
  EXPECT_THAT(drainStatuses(*c),
              ElementsAre(ConnectionStatus::Connecting, ConnectionStatus::Error, ConnectionStatus::Connecting,
                          ConnectionStatus::Error, ConnectionStatus::Connecting, ConnectionStatus::Error,
                          ConnectionStatus::Connecting, ConnectionStatus::Connected));

  // The success reset the count: a stream that ends is retried after 2 s again.
  log.clear();
  // Ends a stream that had been accepted. The next delay of 2s and "attempt 1" show that a
  // successful connection starts the count afresh; without that it would be 16s and attempt 4.
  platform.endStreams();
  ASSERT_TRUE(platform.waitForStreams(2, 10s));
  EXPECT_THAT(log.matching("SSE connection error"),
              ElementsAre("SSE connection error: read error: EOF. Reconnecting in 2s (attempt 1)"));
  EXPECT_THAT(sleeper.waits(), ElementsAre(2s, 4s, 8s, 2s));
}

TEST(SseClient, BrokenStreamIsRetriedAfterTwoSeconds) {
  struct Case {
    const char* name;
    // Chooses between the two ways a stream can stop. A clean end is logged as EOF, while a cut
    // connection gives an error text that depends on the transport, so for it only the start and
    // the end of the line are compared.
    bool cut;  // else: the body ends cleanly
    std::string logStart;
  };
  const Case cases[] = {
      {"stream ended", false, "SSE connection error: read error: EOF. Reconnecting in 2s (attempt 1)"},
      {"connection cut", true, "SSE connection error: read error: Get \""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CapturedLog log;
    FakePlatform platform;
    FakeSleeper sleeper;
    ClientOptions options;
    options.sleep = sleeper.sleeper();
    auto c = NewClient(platform.baseURL(), options);
    c->Connect(platform.apiKey(), platform.businessId());
    ASSERT_TRUE(platform.waitForStreams(1, 5s));
    ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
    platform.sendEvent("order", "{\"before\":1}");
    // Taking this event out leaves the queue empty, so anything found there after the reconnect
    // would have to come from the half event.
    ASSERT_TRUE(nextEvent(*c).has_value());
    if (tc.cut) {
      platform.sendRaw("data: {\"half\":");  // an event cut off in the middle is dropped
      platform.dropStreams();
    } else {
      platform.endStreams();
    }
    ASSERT_TRUE(platform.waitForStreams(2, 5s));
    // The new request may reach the server before the client has handled the answer. The log, the
    // waits and the empty queue are checked once the client is connected again.
    ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
    auto errors = log.matching("SSE connection error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], testing::StartsWith(tc.logStart));
    EXPECT_THAT(errors[0], testing::EndsWith(". Reconnecting in 2s (attempt 1)"));
    EXPECT_THAT(sleeper.waits(), ElementsAre(2s));
    // The unfinished data must not come out as an event of its own, nor be put in front of the
    // data of the next stream.
    EXPECT_FALSE(c->Events().tryReceive().has_value());
    platform.sendEvent("order", "{\"after\":1}");
    auto after = nextEvent(*c);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->Data, "{\"after\":1}");
  }
}

TEST(SseClient, BackOffIsCappedAtOneMinute) {
  CapturedLog log;
  FakePlatform platform;
  // Nine failures are enough to reach the limit and stay there: five delays double from 2s to 32s,
  // the sixth would be 64s and is cut to 60s, and three more stay at 60s.
  platform.failNextStreams(9, 503, "busy");
  FakeSleeper sleeper;
  ClientOptions options;
  options.sleep = sleeper.sleeper();
  auto c = NewClient(platform.baseURL(), options);
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 10s));
  EXPECT_THAT(sleeper.waits(), ElementsAre(2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s));
  EXPECT_EQ(log.matching("Reconnecting in 1m0s (attempt 9)").size(), 1u);
  EXPECT_EQ(log.matching("server returned status 503: busy").size(), 9u);
}

TEST(SseClient, TransportAndRequestFailures) {
  struct Case {
    std::string baseURL;
    std::string errorStart;
  };
  std::uint16_t closedPort;
  {
    // Lends a port number and is destroyed at the end of the block, before the client tries that
    // port.
    FakePlatform gone;
    closedPort = gone.port();
  }
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort), "SSE connection error: connection failed: "},
      {"::not a url", "SSE connection error: failed to create request: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseURL);
    CapturedLog log;
    FakeSleeper sleeper;
    // Stops the client in its first back-off. Without the hold it would retry at once, and neither
    // the single log line nor the Error status would be certain.
    sleeper.hold();
    ClientOptions options;
    options.sleep = sleeper.sleeper();
    auto client = NewClient(c.baseURL, options);
    // The call itself does not report the bad URL here: like a failed connection, it appears as a
    // log line and a retry from the connection task.
    client->Connect("k", "b");
    ASSERT_TRUE(sleeper.waitForWaits(1));
    EXPECT_EQ(client->Status(), ConnectionStatus::Error);
    auto lines = log.matching("SSE connection error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith(c.errorStart));
    EXPECT_THAT(lines[0], testing::EndsWith(". Reconnecting in 2s (attempt 1)"));
  }
}

TEST(SseClient, DisconnectEndsABlockedStreamPromptly) {
  struct Case {
    const char* name;
    bool hangBeforeAnswer;
  };
  // The client can be blocked in two places, reading the body of an accepted stream or waiting for
  // the response head. Disconnect must interrupt both.
  for (const Case& tc : {Case{"silent after 200", false}, Case{"no answer at all", true}}) {
    SCOPED_TRACE(tc.name);
    CapturedLog log;
    FakePlatform platform;
    platform.setStreamHang(tc.hangBeforeAnswer);
    FakeSleeper sleeper;
    ClientOptions options;
    options.sleep = sleeper.sleeper();
    auto c = NewClient(platform.baseURL(), options);
    c->Connect(platform.apiKey(), platform.businessId());
    // Counts requests and not accepted streams, because in the second case the server never
    // answers.
    ASSERT_TRUE(platform.waitForStreamRequests(1, 5s));
    auto want = tc.hangBeforeAnswer ? ConnectionStatus::Connecting : ConnectionStatus::Connected;
    ASSERT_TRUE(waitForStatus(*c, want));

    // The clock runs over Disconnect and the join in the destructor, so a task that stays in its
    // read fails the limit even if Disconnect itself returns quickly.
    auto before = std::chrono::steady_clock::now();
    c->Disconnect();
    EXPECT_TRUE(platform.waitForNoOpenStreams(2s));
    c.reset();  // joins the connection task
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // An end that was asked for is no failure: it must not be logged as an error, start a back-off
    // or lead to another request.
    EXPECT_TRUE(log.matching("SSE connection error").empty());
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_EQ(platform.streamRequests(), 1u);
  }
}

TEST(SseClient, DisconnectLeavesTheStatusDisconnected) {
  FakePlatform platform;
  auto c = NewClient(platform.baseURL());
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
  c->Disconnect();
  // Sent after Disconnect, so it may still meet a stream that is being closed. The client must not
  // queue it.
  platform.sendEvent("order", "{}");
  // The run has let its stream go: nothing it read can reach the queue or the status now.
  ASSERT_TRUE(platform.waitForNoOpenStreams(5s));
  EXPECT_EQ(c->Status(), ConnectionStatus::Disconnected);
  EXPECT_FALSE(c->IsConnected());
  EXPECT_FALSE(c->Events().tryReceive().has_value());
}

TEST(SseClient, AnEndedRunNeverActsBesideTheNextOne) {
  CapturedLog log;
  FakePlatform platform;
  platform.failNextStreams(1, 401, "Unauthorized");
  FakeSleeper sleeper;
  // The held wait does not end when the run is stopped, so the first run is still asleep while the
  // second connects. Disconnect and Connect therefore must not wait for the old task: it is
  // released only further down, and waiting for it would block this test.
  sleeper.hold(/*ignoreStop=*/true);
  ClientOptions options;
  options.sleep = sleeper.sleeper();
  auto c = NewClient(platform.baseURL(), options);

  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(sleeper.waitForWaits(1));  // the first run waits in its back-off
  c->Disconnect();
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
  // Throws away the changes of both runs so far, so that a later change can only come from the
  // first run waking up.
  drainStatuses(*c);

  sleeper.release();  // the first run wakes up after its run was ended
  // The old run must have left its wait before the checks start, or they could pass simply because
  // it had not woken yet.
  ASSERT_TRUE(sleeper.waitForNoneWaiting());

  expectEachEventOnce(platform, *c);
  EXPECT_EQ(platform.openStreams(), 1u);
  EXPECT_EQ(c->Status(), ConnectionStatus::Connected);
  EXPECT_TRUE(drainStatuses(*c).empty());

  // Once every run's task has ended, nothing can have been asked for beside the two streams.
  c.reset();
  // One request was refused in the first run and one accepted in the second. The client is
  // destroyed first, since a request by the old run could otherwise still come after the count.
  EXPECT_EQ(platform.streamRequests(), 2u);
}

TEST(SseClient, ConnectAgainReplacesTheRunningStream) {
  FakePlatform platform;
  auto c = NewClient(platform.baseURL());
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));  // the first run reads its stream
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(2, 5s));
  // The old stream may close a little after the new one opens, so the test waits for the count to
  // fall to one. Only then do the events below show that a single reader is left.
  EXPECT_TRUE(test::waitUntil([&] { return platform.openStreams() == 1u; }));
  expectEachEventOnce(platform, *c);
}

/// `count` order events whose data are {"n":0}, {"n":1}, ... in one piece of stream.
std::string numberedEvents(int count) {
  // The text is sent in one call, so the reader has many complete events at hand and fills the
  // queue without waiting for the server.
  std::string text;
  for (int i = 0; i < count; ++i) text += "event: order\ndata: {\"n\":" + std::to_string(i) + "}\n\n";
  return text;
}

TEST(SseClient, AFullEventQueuePausesTheStreamAndLosesNothing) {
  CapturedLog log;
  FakePlatform platform;
  auto c = NewClient(platform.baseURL());
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  // A platform that sends its backlog after an outage: far more than the queue holds.
  const int total = 1000;
  platform.sendRaw(numberedEvents(total));
  ASSERT_TRUE(log.waitFor("SSE event queue full, reading of the stream paused until there is room", 5s));
  // The queue holds 100 events and the reader waits with the next one in hand. The log line is
  // written when the queue is found full, so the size is settled by now.
  EXPECT_EQ(c->Events().size(), 100u);
  EXPECT_EQ(c->Status(), ConnectionStatus::Connected);

  // Taken out one by one, every event arrives, in order, and the stream goes on after them.
  for (int i = 0; i < total; ++i) {
    // Each receive makes room for one event, which lets the paused reader go on. The number in the
    // data shows both a lost event and a wrong order.
    auto event = c->Events().receiveFor(5s);
    ASSERT_TRUE(event) << "event " << i << " never arrived";
    ASSERT_EQ(event->Data, "{\"n\":" + std::to_string(i) + "}");
  }
  platform.sendEvent("order", "{\"n\":\"after\"}");
  auto after = c->Events().receiveFor(5s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Data, "{\"n\":\"after\"}");
  EXPECT_TRUE(log.matching("SSE event dropped").empty());
  EXPECT_TRUE(log.matching("dropping event").empty());
}

TEST(SseClient, DisconnectEndsAReaderWaitingForRoom) {
  CapturedLog log;
  FakePlatform platform;
  auto c = NewClient(platform.baseURL());
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  // Exactly one more than the queue holds: 100 are queued and the reader is left holding the last.
  platform.sendRaw(numberedEvents(101));
  ASSERT_TRUE(log.waitFor("SSE event queue full, reading of the stream paused until there is room", 5s));
  // Nobody takes events out in this test, so room never appears. Only the stop can wake the
  // reader, and without that the stream would stay open.
  c->Disconnect();
  EXPECT_TRUE(test::waitUntil([&] { return platform.openStreams() == 0u; }));
  // The event the reader held is reported, not silently lost; the queue keeps its 100.
  EXPECT_TRUE(log.waitFor("SSE event dropped: the stream was disconnected while the event queue was full", 5s));
  EXPECT_EQ(c->Events().size(), 100u);
}

TEST(SseClient, StatusQueueKeepsTenChangesAndStatusStaysRight) {
  FakePlatform platform;
  platform.failNextStreams(20, 500, "x");
  FakeSleeper sleeper;
  ClientOptions options;
  options.sleep = sleeper.sleeper();
  auto c = NewClient(platform.baseURL(), options);
  c->Connect(platform.apiKey(), platform.businessId());
  // Each failed attempt makes two changes, Connecting and Error, so eight waits stand for at least
  // 16 changes, more than the queue of ten can take.
  ASSERT_TRUE(sleeper.waitForWaits(8));  // 16 changes so far
  c->Disconnect();
  EXPECT_EQ(c->Status(), ConnectionStatus::Disconnected);
  auto queued = drainStatuses(*c);
  ASSERT_EQ(queued.size(), 10u);
  EXPECT_EQ(queued.front(), ConnectionStatus::Connecting);
  // A full queue turns away new changes and keeps the old ones: the first ten are five pairs that
  // begin with Connecting and end with Error. The Disconnected that follows is not among them, so
  // a consumer that needs the present state has to ask Status().
  EXPECT_EQ(queued.back(), ConnectionStatus::Error);
}

TEST(SseClient, GarbageOnTheStreamIsSurvived) {
  CapturedLog log;
  FakePlatform platform;
  ClientOptions options;
  // The first value is the line limit of 4096 bytes that the log line below names. Small limits
  // let short inputs exceed them.
  options.limits = StreamLimits{4096, 8192};
  auto c = NewClient(platform.baseURL(), options);
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));

  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end. Its 15 bytes contain no data field, so the blank line after them must not produce an
  // event.
  platform.sendRaw(std::string("\x00\xff\xfe garbage \x01\n\n", 15));
  platform.sendRaw("data: " + std::string(10000, 'x') + "\n\n");  // over the line limit
  platform.sendRaw("data: not json\n\n");
  platform.sendEvent("order", "{\"ok\":true}");
  auto e1 = nextEvent(*c);
  auto e2 = nextEvent(*c);
  // Two events come out of four inputs. The garbage and the line of 10000 bytes were skipped, or
  // they would have taken one of these places.
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->Data, "not json");  // judged by the consumer, not here
  EXPECT_EQ(e2->Data, "{\"ok\":true}");
  EXPECT_EQ(log.matching("SSE event dropped: line longer than 4096 bytes").size(), 1u);

  // An endless line: the client stays connected and responsive.
  for (int i = 0; i < 64; ++i) platform.sendRaw(std::string(64 * 1024, 'y'));
  // The first newline ends a line of 4 MiB, sent as 64 pieces of 64 KiB, and the second ends its
  // event. The data after it must be read as a fresh event, with nothing left over from the
  // dropped line.
  platform.sendRaw("\n\ndata: {\"after\":1}\n\n");
  auto e3 = nextEvent(*c);
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3->Data, "{\"after\":1}");
  EXPECT_EQ(c->Status(), ConnectionStatus::Connected);
}

// ---- Hostile or broken answers ---------------------------------------------------------

TEST(SseRedirectRule, OnlyTheSameServerOrAnUpgradeToHttps) {
  // An empty refusal means that the redirect may be followed. Scheme, host and port all count,
  // with the host compared regardless of case and a missing port taken as the default, so :443
  // equals none for https. The step from https to http is tested before the server, so another
  // host over http is refused with the http reason. In a URL with an @ the host is what follows
  // it.
  struct Case {
    const char* from;
    const char* to;
    const char* refusal;
  } cases[] = {
      {"https://api.brivex.com/v1/a", "https://api.brivex.com/v1/b?x=1", ""},
      {"https://api.brivex.com/v1/a", "https://API.Brivex.COM:443/v1/b", ""},
      {"http://api.brivex.com/v1/a", "https://api.brivex.com/v1/b", ""},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", ""},
      {"https://[::1]:8443/a", "https://[::1]:8443/b", ""},
      {"https://api.brivex.com/v1/a", "http://api.brivex.com/v1/a", "plain http after https"},
      {"https://api.brivex.com/v1/a", "http://evil.example/v1/a", "plain http after https"},
      {"https://api.brivex.com/v1/a", "https://evil.example/v1/a", "not the same server"},
      {"https://api.brivex.com/v1/a", "https://api.brivex.com.evil.example/", "not the same server"},
      {"https://api.brivex.com/v1/a", "https://api.brivex.com@evil.example/", "not the same server"},
      {"https://api.brivex.com/v1/a", "https://api.brivex.com:8443/v1/a", "not the same server"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", "not the same server"},
      {"http://127.0.0.1:8080/a", "http://localhost:8080/a", "not the same server"},
      {"https://api.brivex.com/v1/a", "ftp://api.brivex.com/v1/a", "not the same server"},
      {"https://api.brivex.com/v1/a", "https:///nohost", "not the same server"},
      {"https://api.brivex.com/v1/a", "https://api.brivex.com:99999/", "not the same server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(redirectRefusal(c.from, c.to), c.refusal);
  }
}

TEST(SseClient, RedirectsAreFollowedOnlyWithinTheSameOrigin) {
  struct Case {
    const char* name;
    // Where the stream request is sent; "{other}" is the second server's port, "{own}" the first's.
    std::string location;
    // Decides which half of the loop below runs: events from the new location, or a refusal in the
    // log.
    bool followed;
  };
  // The moved=1 marks the second request. The handler below redirects requests without it and
  // answers those with it with a stream, so a followed redirect ends after one step.
  const std::string query = "/v1/orders/printer?businessId=business-1&moved=1";
  const Case cases[] = {
      {"relative path", query, true},
      {"same origin, absolute", "http://127.0.0.1:{own}" + query, true},
      {"another host name", "http://localhost:{own}" + query, false},
      {"another port", "http://127.0.0.1:{other}" + query, false},
      {"another host, scheme-relative", "//localhost:{other}" + query, false},
      {"another scheme", "ftp://127.0.0.1:{own}" + query, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CapturedLog log;
    FakePlatform platform;
    FakePlatform other;
    // Would accept the stream if asked. A client that followed a forbidden redirect would then
    // connect and fail the test, instead of meeting an error that looks like a refusal.
    other.setHandler("/v1/orders/printer", [](const test::RecordedRequest&) {
      test::FakeResponse r;
      r.asStream = true;
      return r;
    });
    std::string location = tc.location;
    // Replaces the first occurrence and leaves the text alone if the key is missing, so both calls
    // can be made for each case.
    auto fill = [&](const std::string& key, std::uint16_t port) {
      if (auto at = location.find(key); at != std::string::npos) location.replace(at, key.size(), std::to_string(port));
    };
    fill("{own}", platform.port());
    fill("{other}", other.port());
    // The handler keeps its own copy of the location, so both ports have to be filled in before
    // this point.
    platform.setHandler("/v1/orders/printer", [location](const test::RecordedRequest& rec) {
      test::FakeResponse r;
      if (rec.query.find("moved=1") != std::string::npos) {
        r.asStream = true;
        return r;
      }
      r.status = 302;
      r.headers = {{"Location", location}};
      r.body = "moved";
      return r;
    });
    if (tc.followed) {
      auto c = NewClient(platform.baseURL());
      c->Connect(platform.apiKey(), platform.businessId());
      ASSERT_TRUE(platform.waitForStreams(1, 5s));
      ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
      platform.sendEvent("order", "{\"moved\":1}");
      auto e = nextEvent(*c);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Data, "{\"moved\":1}");
      EXPECT_TRUE(log.matching("SSE connection error").empty());
      continue;
    }
    FakeSleeper sleeper;
    // The client is held in its back-off from here on, so the single log line and the single
    // request to the first server do not depend on timing.
    auto c = connectUntilFirstFailure(platform, sleeper);
    EXPECT_EQ(c->Status(), ConnectionStatus::Error);
    auto lines = log.matching("SSE connection error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith("SSE connection error: connection failed: redirect to "));
    // The fake servers speak plain http, so even the ftp case is refused for the server and not
    // for a step down from https.
    EXPECT_THAT(lines[0], testing::HasSubstr(" refused: not the same server"));
    EXPECT_THAT(lines[0], testing::EndsWith(". Reconnecting in 2s (attempt 1)"));
    // The key never reached anybody else.
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(platform.requestsTo("/v1/orders/printer").size(), 1u);
  }
}

TEST(SseClient, EndlessRedirectsAreAConnectionFailure) {
  CapturedLog log;
  FakePlatform platform;
  platform.setHandler("/v1/orders/printer", [](const test::RecordedRequest& rec) {
    test::FakeResponse r;
    r.status = 307;
    // Each answer points to the same path with a longer query, so the target is new every time.
    // Only a limit on the number of redirects can end this, not a check for repeated addresses.
    r.headers = {{"Location", rec.target + "&again=1"}};
    return r;
  });
  FakeSleeper sleeper;
  auto c = connectUntilFirstFailure(platform, sleeper);
  EXPECT_THAT(log.matching("SSE connection error"),
              ElementsAre(firstRetryLine("connection failed: stopped after 10 redirects")));
  // The first request plus the ten redirects that are followed. The eleventh answer redirects
  // again and is given up.
  EXPECT_EQ(platform.requestsTo("/v1/orders/printer").size(), 11u);
}

TEST(SseClient, ARefusalBodyIsReadWithinBoundsOfTimeAndSize) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string logged;
  };
  // Two of these chunks make 80 KiB, more than the 64 KiB that are kept. The expected text is
  // therefore cut inside the second chunk.
  const std::string big(40 * 1024, 'b');
  const Case cases[] = {
      // The body starts and never ends: what came within the time limit is logged.
      {"never ends", {"Unauth", "orized"}, "server returned status 401: Unauthorized"},
      // More than 64 KiB of a body that never ends: no need to wait for the time limit.
      {"endless and large", {big, big}, "server returned status 401: " + (big + big).substr(0, 64 * 1024)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CapturedLog log;
    FakePlatform platform;
    platform.setHandler("/v1/orders/printer", [&tc](const test::RecordedRequest&) {
      test::FakeResponse r;
      r.status = 401;
      r.chunks = tc.chunks;
      // The body is never finished, so a client that reads to its end would hang here and never
      // reach its first back-off.
      r.holdOpen = true;
      return r;
    });
    FakeSleeper sleeper;
    ClientOptions options;
    // Applies in real time, unlike the back-off. In the first case it ends the reading, and the
    // two chunks that came before it are joined to "Unauthorized".
    options.refusalBodyTimeout = 300ms;
    auto c = connectUntilFirstFailure(platform, sleeper, options);
    EXPECT_THAT(log.matching("SSE connection error"), ElementsAre(firstRetryLine(tc.logged)));
    EXPECT_EQ(c->Status(), ConnectionStatus::Error);
  }
}

TEST(SseClient, ASilentConnectionIsReplacedAfterTheIdleLimit) {
  struct Case {
    const char* name;
    // Tells where the silence falls. Before the answer the timeout counts as a failed connection,
    // after it as a read error, and the log must use the matching words.
    bool hangBeforeAnswer;
    std::string error;
  };
  const Case cases[] = {
      {"silent after 200", false, "read error: no data from the stream for 300ms"},
      {"no answer at all", true, "connection failed: no data from the stream for 300ms"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CapturedLog log;
    FakePlatform platform;
    platform.setStreamHang(tc.hangBeforeAnswer);
    FakeSleeper sleeper;
    // Keeps the second attempt from starting until release, so the check for no open streams can
    // only see the first connection.
    sleeper.hold();
    test::ManualClock clock;
    ClientOptions options;
    options.idleTimeout = 300ms;
    // Only a pointer is handed over, so the clock must live longer than the client.
    options.clock = &clock;
    options.sleep = sleeper.sleeper();
    auto c = NewClient(platform.baseURL(), options);
    c->Connect(platform.apiKey(), platform.businessId());
    ASSERT_TRUE(platform.waitForStreamRequests(1, 5s));
    if (!tc.hangBeforeAnswer) {
      ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
    }
    // The watchdog waits for the idle limit on the test's clock.
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Moves the clock by exactly the idle limit. The wait for a sleeper has to come first: time
    // that passes before the watchdog starts waiting would not count for it, and the attempt would
    // never be given up.
    clock.advance(300ms);
    ASSERT_TRUE(sleeper.waitForWaits(1, 10s)) << "the silent attempt was never given up";
    EXPECT_THAT(log.matching("SSE connection error"), ElementsAre(firstRetryLine(tc.error)));
    EXPECT_EQ(c->Status(), ConnectionStatus::Error);
    // The silent connection was closed, not left beside the next one.
    EXPECT_TRUE(platform.waitForNoOpenStreams(5s));
    sleeper.release();
    // A second request proves that the timeout leads to the usual retry and does not end the run.
    ASSERT_TRUE(platform.waitForStreamRequests(2, 5s));
  }
}

TEST(SseClient, CommentLinesKeepAQuietStreamAlive) {
  CapturedLog log;
  FakePlatform platform;
  test::ManualClock clock;
  ClientOptions options;
  // Longer than the 100 ms between two comments, but far shorter than the 2.5s the loop covers: 25
  // steps of 100 ms. The stream survives only if each comment restarts the limit.
  options.idleTimeout = 1s;
  options.clock = &clock;
  auto c = NewClient(platform.baseURL(), options);
  c->Connect(platform.apiKey(), platform.businessId());
  ASSERT_TRUE(platform.waitForStreams(1, 5s));
  ASSERT_TRUE(waitForStatus(*c, ConnectionStatus::Connected));
  // Two and a half idle limits of nothing but keep-alive comments, one every 100 ms.
  // The client reads the time twice as it takes in each piece of the stream: then the
  // comment has arrived.
  for (int i = 0; i < 25; ++i) {
    // Taken before the comment is sent, so that the two readings it causes are counted from a
    // known start.
    const std::size_t readings = clock.readings();
    platform.sendRaw(": keep-alive\n");
    ASSERT_TRUE(clock.waitForReadings(readings + 2)) << i;
    // Moves on only when the client has taken in the comment. Otherwise several steps could add up
    // on the clock before a comment was read, and ten of them would reach the limit.
    clock.advance(100ms);
  }
  // The count is taken before the event is sent, for the wait further down. That wait makes sure
  // the client has noted the event's arrival before the clock moves again.
  const std::size_t readings = clock.readings();
  platform.sendEvent("order", "{\"still\":1}");
  auto e = nextEvent(*c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Data, "{\"still\":1}");
  // Still the first request: the stream was not quietly replaced during the loop.
  EXPECT_EQ(platform.streamRequests(), 1u);
  EXPECT_TRUE(log.matching("SSE connection error").empty());
  EXPECT_EQ(c->Status(), ConnectionStatus::Connected);

  // Without comments the same clock ends the stream after the idle limit.
  ASSERT_TRUE(clock.waitForReadings(readings + 2));
  // One full limit after the last data, in a single step. This shows that the watchdog was active
  // during the loop and that the comments alone kept the stream open.
  clock.advance(1s);
  EXPECT_TRUE(log.waitFor("SSE connection error: read error: no data from the stream for 1s", 5s));
}

}  // namespace
}  // namespace brivex::sse
