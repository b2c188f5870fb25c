/*
 * Runs a small HTTP server on loopback, on one background io_context thread, so tests can drive a
 * client against scripted answers. A request is parsed, recorded under a mutex, then goes to a
 * test's handler, the order stream or the built-in JSON routes. An accepted stream becomes a
 * session with its own queue: test threads post items to the server thread, and a per-session
 * coroutine writes them out. Counters and recorded requests are shared through the mutex and a
 * condition variable, while sessions are touched off the server thread only after it has been
 * joined.
 */
#include "support/fake_platform.hpp"

// Asio's atomic fences are a known gap of ThreadSanitizer, not a fault of this file.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/strings.hpp"

namespace brivex::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::awaitable;
using asio::use_awaitable;

constexpr std::string_view kStreamPath = "/v1/orders/printer";

// Returns -1 for a character that is not a hex digit, which lets queryUnescape test validity and
// convert with the same call; 'A' and 'a' both give 10.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: "b%201" becomes "b 1", since 2 * 16 + 0 is 32, a space. A "%" without two
// hex digits after it, as in "5%" or "%zz", is copied through unchanged rather than rejected.
std::string queryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      // Skips the two digits just used; the loop's own increment steps past the "%".
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

/// The decoded values of `key` in a query string.
std::vector<std::string> queryValues(std::string_view query, std::string_view key) {
  // Repeated keys are kept in order, so "a=1&a=2" gives two values for "a". checkStream relies on
  // this to refuse a businessId sent twice.
  std::vector<std::string> values;
  for (const auto& pair : split(query, '&')) {
    auto eq = pair.find('=');
    std::string name = queryUnescape(pair.substr(0, eq));
    if (name != key) continue;
    // A key without "=" counts as present with an empty value. The value starts after the first
    // "=", so later ones belong to it.
    values.push_back(eq == std::string::npos ? std::string() : queryUnescape(std::string_view(pair).substr(eq + 1)));
  }
  return values;
}

std::string statusLine(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

// Frames data as one HTTP chunk: the length in hex, the bytes, then a line end. 26 bytes start
// with "1a". An empty string frames as "0\r\n\r\n", which is the chunk that ends a body.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// Goes through the JSON serializer so quotes and backslashes in the message are escaped.
std::string jsonMessage(std::string_view message) {
  boost::json::object o;
  o["message"] = message;
  return boost::json::serialize(o);
}

// One accepted stream, shared by serveStream, pump and watchPeer through a shared_ptr because they
// can finish in different orders. It has no lock: its coroutines and the enqueue step run on the
// io_context's single thread.
struct StreamSession {
  // The timer takes its executor from the member `socket`, not the moved-from parameter, so
  // `socket` must stay declared before `wake`.
  explicit StreamSession(tcp::socket s) : socket(std::move(s)), wake(socket.get_executor()) {}

  // One step for pump to carry out. `bytes` and `gapAfter` matter for Data alone; End and Drop
  // finish the stream and ignore both.
  struct Out {
    enum class Kind { Data, End, Drop } kind;
    std::string bytes;
    std::chrono::milliseconds gapAfter{0};
  };

  tcp::socket socket;
  // Used as a signal, not a clock: pump waits on it with an expiry that is never reached, and
  // cancelling it wakes pump to look at `out` and `closed` again.
  asio::steady_timer wake;
  std::deque<Out> out;
  bool closed = false;
};

}  // namespace

struct FakePlatform::Impl {
  // The initialisers depend on declaration order: `ioc` must come before `acceptor`, and `options`
  // before `keyExists`, which is read from the already moved-in member. `keyExists` is a separate
  // copy because the generate route changes it at run time.
  explicit Impl(Options o) : options(std::move(o)), acceptor(ioc), keyExists(options.keyExists) {}

  Options options;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;

  // Only touched on the fake's thread.
  std::set<std::shared_ptr<StreamSession>> streams;

  // Shared with the test's threads.
  mutable std::mutex mu;
  // Notified after the counters or the request list change. Mutable, like the mutex, so that the
  // const wait methods can use it.
  mutable std::condition_variable changed;
  std::map<std::string, Handler, std::less<>> handlers;
  std::vector<RecordedRequest> requests;
  std::size_t streamRequests = 0;
  std::size_t streamsAccepted = 0;
  std::size_t openStreams = 0;
  // Stream requests still to be refused with `failStatus` and `failBody`; serveStream counts it
  // down to zero.
  std::size_t failCount = 0;
  int failStatus = 500;
  std::string failBody;
  bool streamHang = false;
  bool keyExists = true;

  // Sets up the listener on the caller's thread, so a failure reaches the caller as an exception.
  // The thread is created last, which means that nothing needs joining when this throws.
  void start() {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Each step is skipped once one has failed, so `ec` still holds the first error when it is
    // reported.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("fake platform: cannot listen on 127.0.0.1: " + ec.message());
    // Read back from the socket because a requested port of 0 is replaced by a real one during
    // bind.
    port = acceptor.local_endpoint().port();
    // Must be queued before the thread starts: run() returns at once when the io_context has no
    // work.
    asio::co_spawn(ioc, acceptLoop(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  // Order matters. `streams` has no lock, so the server thread must be stopped and joined before
  // this thread touches it. A handler that is still running delays the join until it returns.
  void stop() {
    ioc.stop();
    if (thread.joinable()) thread.join();
    // The loop has ended: what is left (sockets, suspended coroutines) is torn down here,
    // on this thread, and by the io_context's destructor.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& s : streams) s->socket.close(ignored);
    streams.clear();
  }

  // Changes a shared counter and wakes the waiting tests. The caller must not hold `mu`, which is
  // not recursive. The signed delta lets the same helper count down: 3 with -1 gives 2.
  void bump(std::size_t& counter, int delta) {
    {
      std::lock_guard lock(mu);
      counter = static_cast<std::size_t>(static_cast<long long>(counter) + delta);
    }
    changed.notify_all();
  }

  // Gives each connection its own coroutine, so a held stream does not keep other connections from
  // being served on the same thread. A failed accept is retried unless the acceptor itself has
  // been closed.
  awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(ioc, serveConnection(std::move(socket)), asio::detached);
    }
  }

  // Copies what is needed out of the parser's request, since the record outlives it. The target is
  // cut at the first "?": "/a?b=1" gives path "/a" and query "b=1".
  static RecordedRequest record(const http::request<http::string_body>& req) {
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    auto q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
    for (const auto& field : req) {
      rec.headers.push_back(net::Header{std::string(field.name_string()), std::string(field.value())});
    }
    rec.body = req.body();
    return rec;
  }

  awaitable<void> serveConnection(tcp::socket socket) {
    // Lives outside the loop because a read may take in the start of the next request on a
    // kept-alive connection; those bytes must be there for the next parser.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit for request bodies to 64 MiB; a larger body makes the read
      // fail and ends the connection.
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, as_tuple(use_awaitable));
      // Also the normal way out, when the client closes a kept-alive connection. Leaving destroys
      // the socket.
      if (ec) co_return;
      const auto& req = parser.get();
      RecordedRequest rec = record(req);
      Handler handler;
      {
        std::lock_guard lock(mu);
        requests.push_back(rec);
        // The handler is copied under the lock and called after it is released, so it may call
        // methods such as requests() or setHandler() without deadlocking.
        if (auto it = handlers.find(rec.path); it != handlers.end()) handler = it->second;
      }
      changed.notify_all();
      // A handler set for the stream path wins over the built-in stream. serveStream takes the
      // socket, so this coroutine must return straight afterwards.
      if (!handler && rec.path == kStreamPath) {
        co_await serveStream(std::move(socket), rec);
        co_return;
      }
      FakeResponse response = handler ? handler(rec) : builtIn(rec);
      if (response.asStream) {
        co_await serveStream(std::move(socket), rec);
        co_return;
      }
      if (response.hang) {
        co_await holdUntilClosed(socket);
        co_return;
      }
      if (response.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), response.delay);
        co_await timer.async_wait(as_tuple(use_awaitable));
      }
      bool keepAlive = req.keep_alive();
      if (!co_await writeResponse(socket, response, keepAlive)) co_return;
      // `holdOpen` has an effect only together with chunks; without them the response was complete
      // and the connection carries on as usual.
      if (response.holdOpen && !response.chunks.empty()) {
        co_await holdUntilClosed(socket);
        co_return;
      }
      if (!keepAlive) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  // Returns false when a write failed and the connection is finished. The reference parameters
  // must outlive the suspended coroutine, which holds because callers await it directly.
  static awaitable<bool> writeResponse(tcp::socket& socket, const FakeResponse& response, bool keepAlive) {
    std::string head = statusLine(response.status);
    for (const auto& h : response.headers) head += h.name + ": " + h.value + "\r\n";
    if (!keepAlive) head += "Connection: close\r\n";
    if (response.chunks.empty()) {
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
      head += response.body;
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), as_tuple(use_awaitable));
      co_return !ec;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), as_tuple(use_awaitable));
    if (ec) co_return false;
    for (const auto& piece : response.chunks) {
      std::string framed = chunk(piece);
      auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(framed), as_tuple(use_awaitable));
      if (wec) co_return false;
      // The gap follows the last piece too: three pieces 50 ms apart put about 150 ms before the
      // closing chunk.
      if (response.chunkGap.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), response.chunkGap);
        co_await timer.async_wait(as_tuple(use_awaitable));
      }
    }
    // Leaves out the closing chunk, so the client keeps waiting for more of the body.
    if (response.holdOpen) co_return true;
    auto [lec, ln] =
        co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), as_tuple(use_awaitable));
    co_return !lec;
  }

  // Discards whatever arrives. The reads are there because a pending read is what reports that the
  // client has gone.
  static awaitable<void> holdUntilClosed(tcp::socket& socket) {
    char scratch[1024];
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), as_tuple(use_awaitable));
      if (ec) co_return;
    }
  }

  FakeResponse builtIn(const RecordedRequest& rec) {
    FakeResponse r;
    r.headers.push_back({"Content-Type", "application/json"});
    auto bearer = net::findHeader(rec.headers, "Authorization");
    bool authorised = bearer && *bearer == "Bearer " + options.token;
    if (rec.path == "/restaurants/login" && rec.method == "POST") {
      boost::system::error_code ec;
      auto body = boost::json::parse(rec.body, ec);
      if (ec || !body.is_object()) {
        r.status = 400;
        r.body = jsonMessage("Invalid request body");
        return r;
      }
      const auto& o = body.get_object();
      // A missing field and one that is not a string both read as empty, so they lead to the 401
      // below rather than a parse error.
      auto text = [&](const char* key) -> std::string {
        auto it = o.find(key);
        return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
      };
      if (text("email") != options.email || text("password") != options.password) {
        r.status = 401;
        r.body = jsonMessage("Invalid email or password");
        return r;
      }
      boost::json::object reply;
      reply["token"] = options.token;
      r.body = boost::json::serialize(reply);
      return r;
    }
    bool lookup = rec.path == "/restaurants/getPrinterApiKey" && rec.method == "GET";
    bool generate = rec.path == "/restaurants/generatePrinterApiKey" && rec.method == "POST";
    if (lookup || generate) {
      if (!authorised) {
        r.status = 401;
        r.body = jsonMessage("Unauthorized");
        return r;
      }
      {
        std::lock_guard lock(mu);
        // Set before the check, so generating succeeds whether or not a key existed. Repeated
        // calls return the same configured key.
        if (generate) keyExists = true;
        if (!keyExists) {
          r.status = 400;
          r.body = jsonMessage("Printer API key not found");
          return r;
        }
      }
      boost::json::object reply;
      reply["apiKey"] = options.apiKey;
      reply["businessId"] = options.businessId;
      r.body = boost::json::serialize(reply);
      return r;
    }
    r.status = 404;
    r.body = jsonMessage("Not found");
    return r;
  }

  /// Empty when the stream request is acceptable; else the status and body to refuse it with.
  std::optional<std::pair<int, std::string>> checkStream(const RecordedRequest& rec) const {
    // An absent header reads as "\x01", which differs from the fixed values required below.
    auto header = [&](std::string_view name) { return net::findHeader(rec.headers, name).value_or("\x01"); };
    auto ids = queryValues(rec.query, "businessId");
    if (rec.method != "GET") return std::pair{405, std::string("method not allowed")};
    if (header("Authorization") != "Bearer " + options.apiKey || header("X-Api-Key") != options.apiKey ||
        header("X-Business-Id") != options.businessId || ids.size() != 1 || ids[0] != options.businessId) {
      return std::pair{401, std::string("Unauthorized")};
    }
    const std::pair<const char*, const char*> required[] = {
        {"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}};
    // Values are compared exactly, case included, so "Keep-Alive" is refused with "bad header
    // Connection".
    for (const auto& [name, value] : required) {
      if (header(name) != value) return std::pair{400, "bad header " + std::string(name)};
    }
    return std::nullopt;
  }

  // Decides a stream request's fate in a fixed order: hang, armed failure, header check,
  // acceptance. A hanging request does not use up an armed failure. With two failures armed, the
  // first two requests get them and the third reaches checkStream.
  awaitable<void> serveStream(tcp::socket socket, RecordedRequest rec) {
    std::optional<std::pair<int, std::string>> refusal;
    bool hang = false;
    {
      std::lock_guard lock(mu);
      ++streamRequests;
      hang = streamHang;
      if (!hang && failCount > 0) {
        --failCount;
        refusal = std::pair{failStatus, failBody};
      }
    }
    changed.notify_all();
    if (hang) {
      co_await holdUntilClosed(socket);
      co_return;
    }
    if (!refusal) refusal = checkStream(rec);
    if (refusal) {
      FakeResponse r;
      r.status = refusal->first;
      r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
      r.body = refusal->second;
      co_await writeResponse(socket, r, false);
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }

    // There is no suspension between registering the session and counting it. A test woken by
    // waitForStreams can therefore send at once: its posted items run after this coroutine
    // suspends, find the session, and wait in `out` until the head is written.
    auto session = std::make_shared<StreamSession>(std::move(socket));
    streams.insert(session);
    {
      std::lock_guard lock(mu);
      ++streamsAccepted;
      ++openStreams;
    }
    changed.notify_all();

    std::string head = statusLine(200) +
                       "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n";
    auto [hec, hn] = co_await asio::async_write(session->socket, asio::buffer(head), as_tuple(use_awaitable));
    if (!hec) {
      // Reads alongside pump, which would otherwise not notice a client leaving while the queue is
      // empty.
      asio::co_spawn(ioc, watchPeer(session), asio::detached);
      co_await pump(session);
    }
    // Reached on each way out after acceptance, so `openStreams` stays balanced even when the head
    // could not be written. Closing the socket fails watchPeer's pending read, which lets that
    // coroutine end. The count drops last, once the session has left `streams`.
    session->closed = true;
    boost::system::error_code ignored;
    session->socket.close(ignored);
    streams.erase(session);
    bump(openStreams, -1);
  }

  /// Notices the client closing its end while nothing is being written.
  static awaitable<void> watchPeer(std::shared_ptr<StreamSession> session) {
    char scratch[512];
    for (;;) {
      auto [ec, n] = co_await session->socket.async_read_some(asio::buffer(scratch), as_tuple(use_awaitable));
      if (ec) break;
    }
    session->closed = true;
    session->wake.cancel();
  }

  // Writes queued items one at a time, in order, until End, Drop, a write error or the client
  // leaving. Once `closed` is set, items still queued are discarded.
  static awaitable<void> pump(std::shared_ptr<StreamSession> session) {
    for (;;) {
      // A cancel that arrives during a write wakes nobody, but is not lost: the queue and flag are
      // checked again before waiting, with no suspension between the check and the wait.
      while (session->out.empty() && !session->closed) {
        session->wake.expires_at(asio::steady_timer::time_point::max());
        co_await session->wake.async_wait(as_tuple(use_awaitable));
      }
      if (session->closed) co_return;
      StreamSession::Out item = std::move(session->out.front());
      session->out.pop_front();
      switch (item.kind) {
        case StreamSession::Out::Kind::Data: {
          std::string framed = chunk(item.bytes);
          auto [ec, n] = co_await asio::async_write(session->socket, asio::buffer(framed), as_tuple(use_awaitable));
          if (ec) co_return;
          if (item.gapAfter.count() > 0) {
            // A timer of its own, so that new items cancelling `wake` do not shorten the gap. A
            // client leaving during the gap is acted on when it ends.
            asio::steady_timer timer(session->socket.get_executor(), item.gapAfter);
            co_await timer.async_wait(as_tuple(use_awaitable));
          }
          break;
        }
        case StreamSession::Out::Kind::End: {
          co_await asio::async_write(session->socket, asio::buffer(std::string_view("0\r\n\r\n")),
                                     as_tuple(use_awaitable));
          boost::system::error_code ignored;
          session->socket.shutdown(tcp::socket::shutdown_send, ignored);
          co_return;
        }
        case StreamSession::Out::Kind::Drop: {
          boost::system::error_code ignored;
          // A reset rather than a clean close: the client sees the body cut short.
          session->socket.set_option(asio::socket_base::linger(true, 0), ignored);
          co_return;
        }
      }
    }
  }

  // May be called from any thread; posting moves the work to the server thread, where `streams`
  // can be read without a lock. Each open stream gets its own copy of the batch, kept together.
  // Streams accepted after the posted step has run do not receive it.
  void enqueue(std::vector<StreamSession::Out> items) {
    asio::post(ioc, [this, items = std::move(items)] {
      for (const auto& s : streams) {
        for (const auto& item : items) s->out.push_back(item);
        s->wake.cancel();
      }
    });
  }
};

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

FakePlatform::FakePlatform(Options options) : impl_(std::make_shared<Impl>(std::move(options))) { impl_->start(); }

FakePlatform::~FakePlatform() { impl_->stop(); }

// This and the four getters below need no lock: the port is set before the thread starts, and
// `options` is not changed after construction. The returned references last as long as the
// platform.
std::string FakePlatform::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::uint16_t FakePlatform::port() const { return impl_->port; }
const std::string& FakePlatform::apiKey() const { return impl_->options.apiKey; }
const std::string& FakePlatform::businessId() const { return impl_->options.businessId; }
const std::string& FakePlatform::token() const { return impl_->options.token; }

// Replaces any failures still armed instead of adding to them: 3 followed by 1 leaves 1, and a
// count of 0 disarms.
void FakePlatform::failNextStreams(std::size_t count, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->failCount = count;
  impl_->failStatus = status;
  impl_->failBody = std::move(body);
}

// Affects requests that arrive later; clearing it does not release those already held.
void FakePlatform::setStreamHang(bool hang) {
  std::lock_guard lock(impl_->mu);
  impl_->streamHang = hang;
}

std::size_t FakePlatform::streamRequests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->streamRequests;
}

std::size_t FakePlatform::streamsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->streamsAccepted;
}

std::size_t FakePlatform::openStreams() const {
  std::lock_guard lock(impl_->mu);
  return impl_->openStreams;
}

// The total is cumulative, so after one stream a test waits for a reconnect with a count of 2.
// Returns at once when the total is already reached, and false on timeout.
bool FakePlatform::waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->streamsAccepted >= count; });
}

// Refused and hanging requests count here too, which makes it the wait to use when no stream is
// accepted.
bool FakePlatform::waitForStreamRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->streamRequests >= count; });
}

// Also true before the first stream is accepted, so a test should wait for that stream first.
bool FakePlatform::waitForNoOpenStreams(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->openStreams == 0; });
}

void FakePlatform::sendRaw(std::string bytes) {
  impl_->enqueue({StreamSession::Out{StreamSession::Out::Kind::Data, std::move(bytes)}});
}

// The gap follows the last part as well, and delays whatever is queued behind it.
void FakePlatform::sendRawParts(std::vector<std::string> parts, std::chrono::milliseconds gap) {
  std::vector<StreamSession::Out> items;
  for (auto& p : parts) items.push_back(StreamSession::Out{StreamSession::Out::Kind::Data, std::move(p), gap});
  impl_->enqueue(std::move(items));
}

// `data` should be a single line: text after a line break would go out without its own "data: "
// prefix.
void FakePlatform::sendEvent(std::string_view type, std::string_view data) {
  std::string text;
  if (!type.empty()) text += "event: " + std::string(type) + "\n";
  text += "data: " + std::string(data) + "\n\n";
  sendRaw(std::move(text));
}

// Both arguments are pasted in without escaping or checking, so `bodyJson` must itself be JSON if
// the wrapper is to parse.
void FakePlatform::sendOrderEvent(std::string_view wrapperType, std::string_view bodyJson) {
  std::string wrapper = "{\"type\":\"" + std::string(wrapperType) + "\",\"body\":" + std::string(bodyJson) + "}";
  sendEvent("order", wrapper);
}

// Queued behind earlier items, so data sent before this call is still written first; items queued
// after it are not.
void FakePlatform::endStreams() { impl_->enqueue({StreamSession::Out{StreamSession::Out::Kind::End, {}}}); }

void FakePlatform::dropStreams() { impl_->enqueue({StreamSession::Out{StreamSession::Out::Kind::Drop, {}}}); }

// Replaces an earlier handler for the path. An empty handler brings the built-in behaviour back,
// because serveConnection tests it before calling.
void FakePlatform::setHandler(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[std::move(path)] = std::move(handler);
}

// Returns a copy taken under the lock, so the result does not change as more requests arrive.
std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares with the path as received, so percent-encoding must match exactly.
std::vector<RecordedRequest> FakePlatform::requestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakePlatform::keyExists() const {
  std::lock_guard lock(impl_->mu);
  return impl_->keyExists;
}

std::string makeOrderJson(std::string_view id, std::int64_t orderNum, std::string_view status, std::string_view name,
                          std::string_view kioskId) {
  boost::json::object o;
  o["_id"] = id;
  o["orderNum"] = orderNum;
  o["orderType"] = "Takeaway";
  // Agrees with the items below: two burgers at 9.5 plus 1 for cheese make 21, and one cola at 2.8
  // brings it to 23.8. Change them together.
  o["totalPrice"] = 23.8;
  boost::json::array items;
  items.push_back(boost::json::object{
      {"product", boost::json::object{{"_id", "p1"}, {"name", "Burger"}}},
      {"quantity", 2},
      {"name", "Burger"},
      {"price", 9.5},
      {"cost", 3},
      {"modifiers", boost::json::array{boost::json::object{
                        {"modifierId", "m1"}, {"name", "Cheese"}, {"price", 1}, {"quantity", 1}}}}});
  // Has null modifiers where the first item has an array, so a reader of this order meets both
  // forms.
  items.push_back(boost::json::object{{"product", boost::json::object{{"_id", "p2"}, {"name", "Cola"}}},
                                      {"quantity", 1},
                                      {"name", "Cola"},
                                      {"price", 2.8},
                                      {"cost", 0.5},
                                      {"modifiers", nullptr}});
  o["items"] = std::move(items);
  // An empty name leaves the field out altogether instead of sending an empty string; `kioskId`
  // below works the same way.
  if (!name.empty()) o["name"] = name;
  o["status"] = status;
  o["createdAt"] = "2024-05-01T12:30:00+02:00";
  o["restaurant"] = boost::json::object{{"_id", "r1"},
                                        {"businessName", "Brivex Diner"},
                                        {"name", "Diner"},
                                        {"address", "Main Street 1"},
                                        {"city", "Berlin"},
                                        {"currency", "EUR"},
                                        {"phone", "+49 30 1234"},
                                        {"email", "diner@example.com"},
                                        {"vat", 19}};
  if (!kioskId.empty()) o["kioskId"] = kioskId;
  return boost::json::serialize(o);
}

}  // namespace brivex::test
