// The live event channel with real WebSocket clients on loopback: the first status
// message, broadcast of processor events, registration log lines, close handling, the
// read limit, the origin rule, ping/pong liveness and clients that never read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "order/processor_event.hpp"
#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;

// Drives the /ws channel from outside: a harness server runs on loopback, clients connect, and
// events pushed into the processor's channel come back as JSON text messages. The log doubles as
// the synchronisation point, because a client counts as registered or gone only once its "(total:
// N)" line appears, so tests wait for that line before emitting events or checking counts. Each
// new client receives this status message ahead of events, so tests that look at later messages
// read it first.
const std::string kInitial =
    "{\"type\":\"sse:connection-status\",\"data\":{\"connected\":false,\"status\":\"disconnected\"}}";

// Hands an event to the server's forwarding task through the processor's own channel.
void emit(ServerHarness& h, order::ProcessorEvent event) {
  while (!h.processor->Events().trySend(event)) std::this_thread::yield();
}

// Builds the smallest event. Fields left unset do not appear in the JSON, so the expected text
// holds just type and orderId.
order::ProcessorEvent received(std::string id) {
  order::ProcessorEvent e;
  e.Type = "order:received";
  e.OrderID = std::move(id);
  return e;
}

TEST(LiveChannel, NewClientsGetTheStatusFirstAndEveryClientGetsEachEvent) {
  test::CapturedLog log;
  ServerHarness h;
  WsClient a(h.port);
  // Waiting here fixes the registration order; otherwise the two connections could race and the
  // totals would be unpredictable.
  ASSERT_TRUE(log.waitFor("WebSocket client connected (total: 1)", 5s));
  WsClient b(h.port, "http://127.0.0.1:" + std::to_string(h.port));
  ASSERT_TRUE(log.waitFor("WebSocket client connected (total: 2)", 5s));
  EXPECT_EQ(a.read(), kInitial);
  EXPECT_EQ(b.read(), kInitial);

  order::ProcessorEvent done;
  done.Type = "order:processed";
  done.OrderID = "o<1>&";
  done.Success = true;
  done.Message = "Printed to 2 printers";
  done.Printers = {"P1", "P2"};
  emit(h, received("o-1"));
  emit(h, done);
  // The event type appears twice, once in the envelope and once inside data.
  const std::string first = "{\"type\":\"order:received\",\"data\":{\"type\":\"order:received\",\"orderId\":\"o-1\"}}";
  const std::string second =
      "{\"type\":\"order:processed\",\"data\":{\"type\":\"order:processed\",\"orderId\":\"o\\u003c1\\u003e\\u0026\","
      "\"success\":true,\"message\":\"Printed to 2 printers\",\"printers\":[\"P1\",\"P2\"]}}";
  for (auto* c : {&a, &b}) {
    EXPECT_EQ(c->read(), first);
    EXPECT_EQ(c->read(), second);
  }
  b.close(1001);
  // The event below must follow the removal of b, so that it shows a is still served after another
  // client has left.
  ASSERT_TRUE(log.waitFor("WebSocket client disconnected (total: 1)", 5s));
  emit(h, received("o-2"));
  // value_or turns a missing message into a failed match instead of a read from an empty optional.
  EXPECT_THAT(a.read().value_or(""), HasSubstr("\"orderId\":\"o-2\""));
}

TEST(LiveChannel, CloseFramesAreLoggedUnlessTheBrowserWentAway) {
  // Known codes are logged with their name, as in "1000 (normal)", while 4000 has none and shows
  // the sent reason after a second colon. Only 1001, which browsers send when a page is left,
  // produces no error line.
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string logged;  // empty: no "WebSocket error" line
  } cases[] = {
      {1000, "", "WebSocket error: websocket: close 1000 (normal)"},
      {1001, "", ""},
      {1011, "", "WebSocket error: websocket: close 1011 (internal server error)"},
      {4000, "bye", "WebSocket error: websocket: close 4000: bye"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    test::CapturedLog log;
    // A new server for each case starts the client count at zero, so "(total: 0)" below can only
    // mean this client.
    ServerHarness h;
    WsClient client(h.port);
    ASSERT_EQ(client.read(), kInitial);
    boost::system::error_code ec;
    client.stream().close(websocket::close_reason(static_cast<websocket::close_code>(c.code), c.reason), ec);
    // The check for an absent error line means something only after the server has finished with
    // the connection.
    ASSERT_TRUE(log.waitFor("WebSocket client disconnected (total: 0)", 5s));
    if (c.logged.empty()) {
      EXPECT_TRUE(log.matching("WebSocket error").empty());
    } else {
      EXPECT_EQ(log.matching("WebSocket error"), std::vector<std::string>{c.logged});
    }
    // The browser's close frame was answered with its own code.
    EXPECT_FALSE(ec);
  }
}

TEST(LiveChannel, MessagesOverTheReadLimitEndTheConnectionWith1009) {
  test::CapturedLog log;
  ServerHarness h;
  WsClient small(h.port);
  ASSERT_EQ(small.read(), kInitial);
  // The pair 512 and 600 brackets the limit: the first is accepted, the second closes the
  // connection.
  small.sendText(std::string(512, 'x'));  // at the limit: read and thrown away
  WsClient big(h.port);
  ASSERT_EQ(big.read(), kInitial);
  ASSERT_TRUE(log.waitFor("(total: 2)", 5s));
  big.sendText(std::string(600, 'x'));
  EXPECT_TRUE(big.waitClosed(5s));
  EXPECT_EQ(big.serverReason().code, 1009);
  ASSERT_TRUE(log.waitFor("WebSocket client disconnected (total: 1)", 5s));
  // The server closed this connection itself, and that is not reported as a WebSocket error.
  EXPECT_TRUE(log.matching("WebSocket error").empty());
  // Shows that the 512-byte message did no harm to its sender and that closing the big client left
  // the small one connected.
  emit(h, received("still-there"));
  EXPECT_THAT(small.read().value_or(""), HasSubstr("still-there"));
}

TEST(LiveChannel, UpgradeFailuresCarryTheVersionHeaderAndTheStatusText) {
  ServerHarness h;
  std::string own = "http://127.0.0.1:" + std::to_string(h.port);
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // Apart from the plain GET, each failing case departs from a valid handshake in one respect, so
  // the logged text identifies the check that refused it. The passing cases also show that a
  // missing Origin is accepted and that the Upgrade token matches regardless of case.
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string logged;
  } cases[] = {
      {"plain GET", "GET", {}, 400, "'upgrade' token not found in 'Connection' header"},
      {"no Upgrade",
       "GET",
       {{"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", key}},
       400,
       "'websocket' token not found in 'Upgrade' header"},
      {"POST",
       "POST",
       {{"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", key}},
       405,
       "request method is not GET"},
      {"old version",
       "GET",
       {{"Connection", "keep-alive, Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "8"},
        {"Sec-WebSocket-Key", key}},
       400,
       "unsupported version"},
      {"foreign origin",
       "GET",
       {{"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", key},
        {"Origin", "http://evil.example"}},
       403,
       "request origin not allowed"},
      {"bad key",
       "GET",
       {{"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "x"}},
       400,
       "Sec-WebSocket-Key"},
      {"own origin",
       "GET",
       {{"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", key},
        {"Origin", own}},
       101,
       ""},
      {"no origin",
       "GET",
       {{"Connection", "Upgrade"},
        {"Upgrade", "WebSocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", key}},
       101,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturedLog log;
    // A raw HTTP connection is used because a WebSocket client would build a correct handshake by
    // itself and could not send these broken ones.
    HttpConnection conn(h.port);
    http::request<http::empty_body> req{c.method == "POST" ? http::verb::post : http::verb::get, "/ws", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(h.port));
    for (const auto& [name, value] : c.headers) req.set(name, value);
    http::write(conn.socket(), req);
    if (c.status == 101) {
      beast::flat_buffer buffer;
      http::response_parser<http::empty_body> parser;
      // Only the header is read: after a 101 the stream carries WebSocket frames, so there is no
      // HTTP body to wait for.
      http::read_header(conn.socket(), buffer, parser);
      EXPECT_EQ(parser.get().result(), http::status::switching_protocols);
      EXPECT_TRUE(log.waitFor("WebSocket client connected (total: 1)", 5s));
      EXPECT_TRUE(log.matching("upgrade error").empty());
      // Drops the TCP connection with no close frame; the server must still notice and unregister
      // the client.
      conn.socket().close();
      EXPECT_TRUE(log.waitFor("WebSocket client disconnected (total: 0)", 5s));
      continue;
    }
    auto r = conn.read();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Sec-Websocket-Version"), "13");
    // The body is the standard reason phrase and a newline, for example "Bad Request\n" for 400;
    // the detailed cause goes to the log only.
    EXPECT_EQ(r.body, std::string(http::obsolete_reason(static_cast<http::status>(c.status))) + "\n");
    auto lines = log.matching("WebSocket upgrade error: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(c.logged));
  }
}

TEST(LiveChannel, BrowsersThatAnswerNoPingsAreDroppedAfterThePongWait) {
  test::CapturedLog log;
  ServerHarness::Settings s;
  // The wait spans four ping periods, so a client that answers has several chances to renew its
  // deadline before it runs out.
  s.options.webSocket.pongWait = 400ms;
  s.options.webSocket.pingPeriod = 100ms;
  ServerHarness h(s);
  WsClient alive(h.port);
  WsClient silent(h.port);  // never reads, so never answers a ping
  ASSERT_TRUE(log.waitFor("(total: 2)", 5s));
  // The pings the reading client answers: the server sends one every ping period.
  std::mutex mu;
  std::condition_variable pinged;
  int pings = 0;
  // Beast calls this from within a read on the stream, so it runs on the test's main thread. The
  // marker thread looks at the same counter, hence the mutex.
  alive.stream().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::ping) return;
    {
      std::lock_guard lock(mu);
      ++pings;
    }
    pinged.notify_all();
  });
  auto start = std::chrono::steady_clock::now();
  // Reading makes the client answer the pings; it stays well past the pong wait.
  EXPECT_EQ(alive.read(), kInitial);
  // Once the silent client is gone and the reading one has answered pings for twice the
  // pong wait, a marker event goes out. It must be the reading client's very next
  // message: the client was not closed, and nothing else was sent to it meanwhile.
  constexpr int kPingsPastTwoPongWaits = 8;
  int pingsAtMarker = 0;
  // A second thread is needed because the main one has to stay inside read() for pings to be
  // answered. At one ping per 100ms, eight pings cover 800ms, twice the pong wait.
  std::thread marker([&] {
    EXPECT_TRUE(log.waitFor("WebSocket client disconnected (total: 1)", 5s));
    {
      std::unique_lock lock(mu);
      // The predicate is tested before sleeping, so pings that arrived while this thread was still
      // waiting for the log line are not missed.
      pinged.wait_for(lock, 5s, [&] { return pings >= kPingsPastTwoPongWaits; });
      pingsAtMarker = pings;
    }
    emit(h, received("marker"));
  });
  // The 15s limit exceeds the two 5s waits of the marker thread together, so a slow marker is
  // reported by its own check first.
  auto next = alive.read(15s);
  // Must come before pingsAtMarker is read, since the join is what makes the other thread's write
  // visible here.
  marker.join();
  EXPECT_EQ(next, "{\"type\":\"order:received\",\"data\":{\"type\":\"order:received\",\"orderId\":\"marker\"}}");
  EXPECT_GE(pingsAtMarker, kPingsPastTwoPongWaits);
  EXPECT_EQ(log.matching("WebSocket client disconnected").size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(h.server->WebSocketClients(), 1u);
  // The silent client starts reading only now, after the server has dropped it, and so finds the
  // connection ended.
  EXPECT_TRUE(silent.waitClosed(2s));
}

// The id is the running number, which lets a reader spot a gap. With 32 KiB of text each, 300
// events make about 9.4 MiB.
order::ProcessorEvent bigEvent(int i) {
  auto e = received(std::to_string(i));
  e.Message = std::string(32 * 1024, 'm');
  return e;
}

// More than the kernel's largest send buffer (4 MiB) can absorb.
constexpr int kBigEvents = 300;

TEST(LiveChannel, AClientKeptBusyWithMessagesStillGetsItsPings) {
  test::CapturedLog log;
  ServerHarness::Settings s;
  s.options.webSocket.pongWait = 400ms;
  s.options.webSocket.pingPeriod = 100ms;
  ServerHarness h(s);
  WsClient busy(h.port);
  std::atomic<int> pings{0};
  busy.stream().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  ASSERT_TRUE(log.waitFor("(total: 1)", 5s));
  ASSERT_EQ(busy.read(), kInitial);

  // Events come faster than the client takes them, so its queue is never empty; the
  // client reads all the while and so answers every ping it gets.
  std::atomic<bool> stop{false};
  // emit() retries until the channel takes the event, so the stop flag is seen only between events
  // and the server has to keep draining the channel for this thread to end.
  std::thread source([&] {
    for (int i = 0; !stop; ++i) emit(h, bigEvent(i));
  });
  // 1500ms is more than three pong waits, so a client whose pings were held back behind messages
  // would be dropped within the loop.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  int messages = 0;
  while (std::chrono::steady_clock::now() < until && busy.read(1s)) ++messages;
  stop = true;
  // The thread uses the harness and the flag by reference, so it must end before either is
  // destroyed.
  source.join();

  EXPECT_FALSE(busy.closedError()) << busy.closedError()->message();
  EXPECT_GT(messages, 10);
  // About fifteen pings are due in 1500ms; asking for three leaves room for a loaded machine.
  EXPECT_GE(pings.load(), 3) << "pings must go out while messages keep coming";
  EXPECT_TRUE(log.matching("WebSocket client disconnected").empty());
  EXPECT_EQ(h.server->WebSocketClients(), 1u);
}

TEST(LiveChannel, AClientThatNeverReadsLosesMessagesForItselfAlone) {
  test::CapturedLog log;
  ServerHarness::Settings s;
  // With a short limit the stuck client would be disconnected, and its full queue, the subject
  // here, would not be seen for long.
  s.options.webSocket.writeWait = 60s;  // no time-out while this test runs
  ServerHarness h(s);
  StuckClient stuck(h.port);
  WsClient reader(h.port);
  ASSERT_TRUE(log.waitFor("(total: 2)", 5s));
  ASSERT_EQ(reader.read(), kInitial);

  // The reading client stays a few dozen messages behind, well inside its own queue,
  // so it must lose none.
  constexpr int kLag = 30;
  // A failed ASSERT leaves only this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end
  // the whole test.
  auto expectMessage = [&](int i) {
    auto m = reader.read();
    ASSERT_TRUE(m) << "message " << i;
    ASSERT_THAT(*m, HasSubstr("\"orderId\":\"" + std::to_string(i) + "\"")) << "message " << i;
  };
  for (int i = 0; i < kBigEvents; ++i) {
    emit(h, bigEvent(i));
    // Reading starts at i = 30 with message 0 and then keeps pace, one read for each event sent.
    // The loop ends with 270 to 299 unread, which the next loop collects.
    if (i >= kLag) {
      ASSERT_NO_FATAL_FAILURE(expectMessage(i - kLag));
    }
  }
  for (int i = kBigEvents - kLag; i < kBigEvents; ++i) ASSERT_NO_FATAL_FAILURE(expectMessage(i));
  EXPECT_FALSE(log.matching("WebSocket client buffer full, dropping message").empty());
  // Losing messages does not cost the stuck client its connection; both are still registered.
  EXPECT_EQ(h.server->WebSocketClients(), 2u);
}

TEST(LiveChannel, AStalledWriteTimesOutAndTheClientGoesAway) {
  test::CapturedLog log;
  ServerHarness::Settings s;
  s.options.webSocket.writeWait = 300ms;
  ServerHarness h(s);
  StuckClient stuck(h.port);
  ASSERT_TRUE(log.waitFor("(total: 1)", 5s));
  // Enough data to fill the socket buffers, after which a write to the stuck client cannot finish
  // and the 300ms limit applies.
  for (int i = 0; i < kBigEvents; ++i) emit(h, bigEvent(i));
  EXPECT_TRUE(log.waitFor("WebSocket client disconnected (total: 0)", 10s));
  // Waited for separately, so the test does not depend on which of the two lines is logged first.
  EXPECT_TRUE(log.waitFor("WebSocket write error: ", 5s));
  // One stalled write gives one error line, even with many more messages meant for the same
  // client.
  EXPECT_EQ(log.matching("WebSocket write error: ").size(), 1u);
  EXPECT_EQ(h.server->WebSocketClients(), 0u);
}

TEST(LiveChannel, ConnectionsOutliveTheGracefulShutdown) {
  test::CapturedLog log;
  ServerHarness h;
  WsClient client(h.port);
  ASSERT_EQ(client.read(), kInitial);
  h.server->Shutdown();
  // Waits for the server's run to end, so the event below is really sent after the shutdown and
  // not during it.
  h.join();
  emit(h, received("after-shutdown"));
  // The upgraded connection and the forwarding of events both still work once the HTTP side has
  // stopped.
  EXPECT_THAT(client.read().value_or(""), HasSubstr("after-shutdown"));
}

}  // namespace
}  // namespace brivex::test
