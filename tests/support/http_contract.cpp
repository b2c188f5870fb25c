/*
 * Checks an HTTP client against two fixed tables, one of requests and one of answer heads, and
 * returns each mismatch as a line of text instead of stopping at the first. The pure checks call
 * the request preparation and the header parser directly. The backend check sends the same cases
 * through a real client to a loopback server, which runs on a thread of its own and shares its
 * recorded requests and its current answer with the checking thread under a mutex. The server
 * records a request before it answers, so once a call has returned successfully the check can read
 * what arrived. Request cases run first against the default answer, and each header block then
 * replaces that answer before its request is sent.
 */
#include "support/http_contract.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/strings.hpp"

namespace brivex::test::http_contract {
namespace {

using net::Header;
using net::Headers;

std::string substitute(std::string text, std::uint16_t port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (auto [from, to] : {std::pair<std::string, std::string>{"{base}", base}, {"{port}", std::to_string(port)}}) {
    // The search resumes behind the inserted text, so a replacement is not scanned again and the
    // loop ends.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Renders headers for a failure line in their stored order, as in "{ [X-A: 1] [X-B: 2] }"; an
// empty list gives "{ }". Values are not escaped here.
std::string show(const Headers& headers) {
  std::string out = "{";
  for (const auto& h : headers) out += " [" + h.name + ": " + h.value + "]";
  return out + " }";
}

// Keeps a failure on one line by spelling out control characters: a tab becomes \x09 and a NUL
// becomes \x00. Backslashes are left alone, so the result is for reading and cannot be turned back
// reliably.
std::string printable(std::string_view text) {
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up are not negative; as signed values they would
  // pass the "below 0x20" test and be escaped instead of copied.
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += strprintf("\\x%02X", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// An error's text and the code callers branch on.
std::string describe(const Error& error) {
  // A zero code tests as false and is shown as "no code". Otherwise the category name goes with
  // the message, since equal numbers in different categories mean different errors.
  const std::error_code code = error.code();
  return "\"" + printable(error.message()) + "\" [" +
         (code ? std::string(code.category().name()) + ": " + code.message() : "no code") + "]";
}

// Placeholders are resolved in the URL only; headers and body are handed over exactly as the case
// spells them.
net::Request requestOf(const RequestCase& c, std::uint16_t port) {
  net::Request r;
  r.method = c.method;
  r.url = substitute(c.url, port);
  r.headers = c.headers;
  r.body = c.body;
  return r;
}

// The three headers that the client must work out itself, compared without regard to ASCII case,
// so "content-length" counts as well. They are left out of the plain header comparison and checked
// separately in `checkBackend`.
bool isFraming(std::string_view name) {
  return equalFoldAscii(name, "Host") || equalFoldAscii(name, "Content-Length") ||
         equalFoldAscii(name, "Transfer-Encoding");
}

// What arrived of the headers a case lists (in the order received), leaving out the ones
// the backend's HTTP stack adds of its own accord (Host, framing, Connection, ...).
Headers listedOnly(const Headers& received, const Headers& listed) {
  Headers out;
  for (const auto& h : received) {
    // Skipped even when the case lists them: the backend sends a Host of its own, which would
    // otherwise match the caller's dropped "Host" by name and show up as an unexpected header.
    if (isFraming(h.name)) continue;
    for (const auto& l : listed) {
      if (equalFoldAscii(l.name, h.name)) {
        out.push_back(h);
        // One match is enough. With X-Multi listed twice and received twice, going on would
        // collect four entries instead of two.
        break;
      }
    }
  }
  return out;
}

// ---- A loopback server that records each request and answers with raw bytes ----------

struct Received {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
};

// Binds to port 0, so the system picks a free port and parallel runs do not collide. Connections
// are served one after another on a single thread; `received` and `answerWith` may be called from
// another thread meanwhile.
class LoopbackServer {
 public:
  LoopbackServer()
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        port_(acceptor_.local_endpoint().port()) {
    // Started in the body, when every member is initialised, because `serve` uses the acceptor,
    // the flag and the mutex at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    // Set before the wake-up connection, so the accept it releases already sees the flag. If the
    // thread is busy with an exchange, the connection waits in the queue and the join lasts until
    // that exchange is over.
    stopping_ = true;
    // Wakes the blocked accept with one last connection.
    boost::system::error_code ec;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  /// The bytes sent back to every request from now on (the server closes after them).
  void answerWith(std::string raw) {
    std::lock_guard lock(mu_);
    answer_ = std::move(raw);
  }

  // Returns a copy, so the caller can go on reading it while the server records more.
  std::vector<Received> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void serve() {
    for (;;) {
      // Each connection on an I/O context of its own, given a few seconds: a client that
      // announces more body than it sends must not stall the table.
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // Tested before the error, so that the loop ends however the last accept turned out.
      if (stopping_) return;
      if (ec) continue;
      // The handlers keep a pointer to this object, so it has to stay in place while the context
      // runs.
      Exchange exchange{socket};
      // Only queues the read; the handlers run inside `run_for` below, which returns early once no
      // operation is left and after five seconds at the latest.
      exchange.readHead();
      io.run_for(std::chrono::seconds(5));
      if (!exchange.complete) continue;  // the socket closes here; nothing is recorded
      std::string answer;
      {
        // Recording comes before the answer is written: when the client has its response,
        // `received` already holds the request, which the counting in `checkBackend` depends on.
        // The answer is copied so that the lock is not held during the write.
        std::lock_guard lock(mu_);
        received_.push_back(std::move(exchange.request));
        answer = answer_;
      }
      // Errors go into `ec` and are ignored, since a client that has already hung up must not
      // throw out of the thread, which would end the program.
      boost::asio::write(socket, boost::asio::buffer(answer), ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  // Reads one request: its head, then as many body bytes as its Content-Length says.
  struct Exchange {
    boost::asio::ip::tcp::socket& socket;
    boost::asio::streambuf buffer{};
    std::string rest{};
    Received request{};
    bool complete = false;

    void readHead() {
      // `n` counts the bytes up to and including the empty line. The buffer may hold more than
      // that, namely the start of the body.
      boost::asio::async_read_until(socket, buffer, "\r\n\r\n", [this](boost::system::error_code ec, std::size_t n) {
        if (!ec) parseHead(n);
      });
    }

    void parseHead(std::size_t headEnd) {
      // Copies everything read so far, not just the head, because the body bytes behind `headEnd`
      // are needed further down.
      const std::string data(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
      std::size_t contentLength = 0;
      bool first = true;
      // Cutting the four bytes of the final "\r\n\r\n" avoids empty pieces at the end. For "GET /x
      // HTTP/1.1\r\nA: 1\r\n\r\n", `headEnd` is 25 and the first 21 bytes are split into two
      // lines.
      for (const auto& piece : split(std::string_view(data).substr(0, headEnd - 4), '\n')) {
        std::string_view line = piece;
        // Splitting at LF leaves a CR on each line but the last, whose CR was cut off with the end
        // of the head.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
          first = false;
          // The target lies between the first two spaces: in "POST /post HTTP/1.1" they are at 4
          // and 10, which gives the five characters "/post".
          const auto space = line.find(' ');
          const auto second = line.find(' ', space + 1);
          request.method = std::string(line.substr(0, space));
          request.target = std::string(line.substr(space + 1, second - space - 1));
          continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        Header h{std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1)))};
        // Without this header the length stays 0, and the request is complete as soon as its head
        // has been read.
        if (equalFoldAscii(h.name, "Content-Length")) contentLength = std::strtoul(h.value.c_str(), nullptr, 10);
        request.headers.push_back(std::move(h));
      }
      request.body = data.substr(headEnd);
      // The whole body often arrives together with the head. Surplus bytes stay in the body, so
      // they show up as a mismatch rather than vanish.
      if (request.body.size() >= contentLength) {
        complete = true;
        return;
      }
      // Sized to exactly what is missing, because `async_read` finishes only when the buffer is
      // full or the read fails. With a length of 5 and "he" already here, it waits for 3 more
      // bytes. The buffer is a member so that it outlives this call.
      rest.assign(contentLength - request.body.size(), '\0');
      boost::asio::async_read(socket, boost::asio::buffer(rest), [this](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        request.body += rest;
        complete = true;
      });
    }
  };

  // Must be declared before the acceptor, which is built on it, just as the acceptor must precede
  // `port_`, which is read from it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  // Guards `answer_` and `received_`, the two members that both threads use after construction.
  mutable std::mutex mu_;
  // The answer for all request cases: an empty body of stated length, so the client knows at once
  // that the response is over.
  std::string answer_ = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace

// A case with `error` set must be refused; one without must go out as `target` and `sent` say.
// Fields left out keep the defaults of `RequestCase`, so a plain GET to the loopback server needs
// little more than a URL and a target. Designated initialisers must follow the order in which the
// fields are declared.
const std::vector<RequestCase>& requestCases() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Strings with a NUL inside are put together with `std::string` and an explicit character
  // or length, since a bare literal would be cut off at the NUL.
  static const std::vector<RequestCase> cases = {
      // ---- Refused before anything is sent
      {.name = "no URL at all", .url = "not a url", .error = "invalid request: parse \"not a url\": Bad scheme"},
      {.name = "empty URL", .url = "", .error = "invalid request: parse \"\": Bad scheme"},
      {.name = "another scheme",
       .url = "ftp://127.0.0.1:{port}/x",
       .error = "invalid request: unsupported protocol scheme \"ftp\""},
      {.name = "a scheme without an authority",
       .url = "mailto:someone@example.com",
       .error = "invalid request: unsupported protocol scheme \"mailto\""},
      {.name = "one slash after the scheme",
       .url = "http:/127.0.0.1:{port}/x",
       .error = "invalid request: parse \"http:/127.0.0.1:{port}/x\": Unsupported number of slashes following scheme"},
      {.name = "no host", .url = "http:///x", .error = "invalid request: parse \"http:///x\": No host part in the URL"},
      {.name = "only a port",
       .url = "http://:{port}/x",
       .error = "invalid request: parse \"http://:{port}/x\": No host part in the URL"},
      {.name = "port out of range",
       .url = "http://127.0.0.1:65536/x",
       .error = "invalid request: parse \"http://127.0.0.1:65536/x\": Port number was not a decimal number between 0 "
                "and 65535"},
      {.name = "port not a number",
       .url = "http://127.0.0.1:8o/x",
       .error = "invalid request: parse \"http://127.0.0.1:8o/x\": Port number was not a decimal number between 0 "
                "and 65535"},
      {.name = "unclosed IPv6 literal",
       .url = "http://[::1/x",
       .error = "invalid request: parse \"http://[::1/x\": Bad IPv6 address"},
      {.name = "space in the host",
       .url = "http://bad host/x",
       .error = "invalid request: parse \"http://bad host/x\": Bad hostname"},
      {.name = "space in the path", .url = "{base}/a b", .error = "invalid request: parse \"{base}/a b\": Bad path"},
      {.name = "NUL in the path",
       .url = std::string("{base}/a") + '\0' + "b",
       .error = std::string("invalid request: parse \"{base}/a") + '\0' + "b\": Bad path"},
      {.name = "tab in the query",
       .url = "{base}/x?a\tb",
       .error = "invalid request: parse \"{base}/x?a\tb\": Bad query"},
      {.name = "space in the fragment",
       .url = "{base}/x#a b",
       .error = "invalid request: parse \"{base}/x#a b\": Bad fragment"},
      {.name = "method with a space",
       .method = "BAD METHOD",
       .url = "{base}/x",
       .error = "invalid request: invalid method \"BAD METHOD\""},
      {.name = "empty method", .method = "", .url = "{base}/x", .error = "invalid request: invalid method \"\""},
      {.name = "line break in a header value",
       .url = "{base}/x",
       .headers = {{"X-Fine", "1"}, {"X-Bad", "a\r\nInjected: 1"}},
       .error = "invalid request: invalid header field \"X-Bad\""},
      {.name = "NUL in a header value",
       .url = "{base}/x",
       .headers = {{"X-Nul", std::string("a\0b", 3)}},
       .error = "invalid request: invalid header field \"X-Nul\""},
      {.name = "space in a header name",
       .url = "{base}/x",
       .headers = {{"Bad Name", "v"}},
       .error = "invalid request: invalid header field \"Bad Name\""},
      {.name = "colon in a header name",
       .url = "{base}/x",
       .headers = {{"X:Y", "v"}},
       .error = "invalid request: invalid header field \"X:Y\""},
      {.name = "empty header name",
       .url = "{base}/x",
       .headers = {{"", "v"}},
       .error = "invalid request: invalid header field \"\""},

      // ---- Sent
      {.name = "headers in order, repeated names apart",
       .url = "{base}/echo?x=1&y=%20",
       .headers = {{"X-One", "1"}, {"X-Multi", "a"}, {"X-Multi", "b"}, {"Authorization", "Bearer t"}},
       .target = "/echo?x=1&y=%20",
       .sent = {{"X-One", "1"}, {"X-Multi", "a"}, {"X-Multi", "b"}, {"Authorization", "Bearer t"}}},
      {.name = "the caller's host and framing headers are dropped",
       .method = "POST",
       .url = "{base}/post",
       .headers = {{"Host", "evil.example"},
                   {"content-length", "999"},
                   {"Content-Type", "text/plain"},
                   {"Transfer-Encoding", "gzip"}},
       .body = "hello",
       .target = "/post",
       .sent = {{"Content-Type", "text/plain"}}},
      {.name = "no path", .url = "{base}", .target = "/"},
      {.name = "query without a path", .url = "{base}?q=1", .target = "/?q=1"},
      {.name = "the fragment stays here", .url = "{base}/page?a=b#part", .target = "/page?a=b"},
      {.name = "scheme in capitals",
       .method = "DELETE",
       .url = "HTTP://127.0.0.1:{port}/thing/7",
       .target = "/thing/7"},
      {.name = "any token method with a body", .method = "PATCH", .url = "{base}/p", .body = "x=1", .target = "/p"},
      // On the way out each HTTP stack escapes such bytes in its own way (libcurl as "%c3%a9").
      {.name = "bytes above ASCII in the path pass the checks",
       .url = "{base}/caf\xC3\xA9",
       .target = "/caf\xC3\xA9",
       .wire = false},
      {.name = "https names its default port",
       .url = "https://printer.example/v1?k=v",
       .secure = true,
       .host = "printer.example",
       .port = "443",
       .target = "/v1?k=v",
       .wire = false},
      {.name = "http names its default port",
       .url = "http://printer.example",
       .host = "printer.example",
       .port = "80",
       .target = "/",
       .wire = false},
      {.name = "IPv6 literal, user info left out",
       .url = "http://user:pw@[::1]:8081/x",
       .host = "::1",
       .port = "8081",
       .target = "/x",
       .wire = false},
  };
  return cases;
}

// Cases marked `wire` are also sent as real answers, so they carry "Content-Length: 0" to tell the
// client where the response ends. A status of 0 means that no code could be read, as with the
// empty block.
const std::vector<HeaderBlockCase>& headerBlockCases() {
  static const std::vector<HeaderBlockCase> cases = {
      {.name = "status, names as spelled, repeated names in order",
       .block = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nx-lower: v\r\nSet-Cookie: "
                "b=2\r\nContent-Length: 0\r\n\r\n",
       .status = 200,
       .headers = {{"Content-Type", "text/plain"},
                   {"Set-Cookie", "a=1"},
                   {"x-lower", "v"},
                   {"Set-Cookie", "b=2"},
                   {"Content-Length", "0"}},
       .wire = true},
      {.name = "error status with a long reason, values trimmed",
       .block = "HTTP/1.1 503 Service Unavailable For Now\r\nRetry-After:   120  \r\nX-Empty:\r\nContent-Length: "
                "0\r\n\r\n",
       .status = 503,
       .headers = {{"Retry-After", "120"}, {"X-Empty", ""}, {"Content-Length", "0"}},
       .wire = true},
      {.name = "a redirect that is not followed keeps its Location",
       .block = "HTTP/1.1 404 Not Found\r\nLocation: /elsewhere?a=1\r\nContent-Length: 0\r\n\r\n",
       .status = 404,
       .headers = {{"Location", "/elsewhere?a=1"}, {"Content-Length", "0"}},
       .wire = true},
      {.name = "lines ending in LF alone",
       .block = "HTTP/1.1 201 Created\nX-A: 1\nX-B: 2\n\n",
       .status = 201,
       .headers = {{"X-A", "1"}, {"X-B", "2"}}},
      {.name = "a folded line continues the value before it",
       .block = "HTTP/1.1 200 OK\r\nX-Long: first\r\n \t second part\r\nX-Next: n\r\n\r\n",
       .status = 200,
       .headers = {{"X-Long", "first second part"}, {"X-Next", "n"}}},
      {.name = "a line without a colon is skipped",
       .block = "HTTP/1.1 200 OK\r\ngarbage line\r\nX-A: 1\r\n\r\n",
       .status = 200,
       .headers = {{"X-A", "1"}}},
      {.name = "colons after the first belong to the value",
       .block = "HTTP/1.1 200 OK\r\nX-Time: 12:30:01\r\n\r\n",
       .status = 200,
       .headers = {{"X-Time", "12:30:01"}}},
      {.name = "nothing after the empty line is read",
       .block = "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\nX-Body: not a header\r\n",
       .status = 204,
       .headers = {{"X-A", "1"}}},
      {.name = "status line without a code",
       .block = "HTTP/1.1\r\nX-A: 1\r\n\r\n",
       .status = 0,
       .headers = {{"X-A", "1"}}},
      {.name = "HTTP/1.0 status line", .block = "HTTP/1.0 302 Found\r\n\r\n", .status = 302},
      {.name = "empty block", .block = "", .status = 0},
  };
  return cases;
}

// Works without a network: `port` is only text put into the URLs and the expected results. `wire`
// is not looked at, so https and foreign hosts are covered here.
std::vector<std::string> checkPrepare(const std::vector<RequestCase>& cases, std::uint16_t port) {
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    const std::string where = "prepare \"" + c.name + "\": ";
    auto prepared = net::prepareRequest(requestOf(c, port));
    // Resolved like the URL, because many error texts quote the URL they refuse.
    const std::string error = substitute(c.error, port);
    // An expected refusal must match in both its exact text and its `invalid_request` code.
    // Nothing else about the case is compared.
    if (!error.empty()) {
      if (prepared) {
        failures.push_back(where + "accepted, expected \"" + printable(error) + "\"");
      } else if (prepared.error().message() != error || !prepared.error().is(errc::invalid_request)) {
        failures.push_back(where + "refused with " + describe(prepared.error()) + ", expected \"" + printable(error) +
                           "\" [brivex: invalid request]");
      }
      continue;
    }
    if (!prepared) {
      failures.push_back(where + "refused with \"" + printable(prepared.error().message()) + "\"");
      continue;
    }
    const std::string gotOrigin = std::string(prepared->secure ? "https " : "http ") + prepared->host + " " +
                                  std::to_string(prepared->port) + " " + prepared->target;
    const std::string wantOrigin =
        std::string(c.secure ? "https " : "http ") + c.host + " " + substitute(c.port, port) + " " + c.target;
    if (gotOrigin != wantOrigin) failures.push_back(where + "went to " + gotOrigin + ", expected " + wantOrigin);
    if (prepared->headers != c.sent) {
      failures.push_back(where + "headers " + show(prepared->headers) + ", expected " + show(c.sent));
    }
    // The flag and the length must agree with the body: "hello" needs true and 5, an empty body
    // false and 0.
    if (prepared->hasBody != !c.body.empty() || prepared->bodyLength != std::int64_t(c.body.size())) {
      failures.push_back(where + "body framing does not match a body of " + std::to_string(c.body.size()) + " bytes");
    }
  }
  return failures;
}

// Runs all blocks, whether marked `wire` or not, and reports status and headers together in one
// line per failing case.
std::vector<std::string> checkParse(const std::vector<HeaderBlockCase>& cases) {
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    const net::ResponseHead head = net::parseHeaderBlock(c.block);
    if (head.status != c.status || head.headers != c.headers) {
      failures.push_back("parse \"" + c.name + "\": status " + std::to_string(head.status) + " " + show(head.headers) +
                         ", expected " + std::to_string(c.status) + " " + show(c.headers));
    }
  }
  return failures;
}

std::vector<std::string> checkBackend(const std::vector<RequestCase>& requests,
                                      const std::vector<HeaderBlockCase>& blocks) {
  std::vector<std::string> failures;
  // Lives for the whole check, so recorded requests pile up over the cases and each case has to
  // compare counts from before and after.
  LoopbackServer server;
  const std::uint16_t port = server.port();
  // The client's eight seconds exceed the five the server gives a request, so the server drops a
  // stalled one first. Redirects are off so that a call is answered by the head that was set for
  // it.
  const net::HttpClient client(net::ClientOptions{.timeout = std::chrono::seconds(8), .followRedirects = false});

  for (const auto& c : requests) {
    if (!c.wire) continue;
    const std::string where = "backend request \"" + c.name + "\": ";
    // The count before the call tells a request of this case from those of earlier ones.
    const std::size_t before = server.received().size();
    auto response = client.Do(requestOf(c, port));
    const auto received = server.received();
    const std::string error = substitute(c.error, port);
    if (!error.empty()) {
      if (response) {
        failures.push_back(where + "sent, expected \"" + printable(error) + "\"");
      } else if (response.error().message() != error || !response.error().is(errc::invalid_request)) {
        failures.push_back(where + "refused with " + describe(response.error()) + ", expected \"" + printable(error) +
                           "\" [brivex: invalid request]");
      }
      // Checked in addition to the error, since a request could be sent first and reported as
      // refused afterwards.
      if (received.size() != before) failures.push_back(where + "reached the server");
      continue;
    }
    if (!response) {
      failures.push_back(where + "failed: " + printable(response.error().message()));
      continue;
    }
    // Exactly one new request is expected; a silent retry would show as 2, and a response without
    // a recorded request as 0.
    if (received.size() != before + 1) {
      failures.push_back(where + std::to_string(received.size() - before) + " requests reached the server");
      continue;
    }
    const Received& got = received.back();
    if (got.method != c.method) failures.push_back(where + "method " + got.method + ", expected " + c.method);
    if (got.target != c.target) failures.push_back(where + "target " + got.target + ", expected " + c.target);
    if (got.body != c.body) failures.push_back(where + "body \"" + printable(got.body) + "\", expected " + c.body);
    // Narrowed to the names the case lists, as the HTTP stack may add others. A listed header that
    // should have been dropped is still caught, because it is missing from `sent`.
    const Headers listed = listedOnly(got.headers, c.headers);
    if (listed != c.sent) failures.push_back(where + "headers " + show(listed) + ", expected " + show(c.sent));
    for (const auto& h : c.headers) {
      if (!isFraming(h.name)) continue;
      for (const auto& r : got.headers) {
        // Name and value must both match to count as the caller's header. For the body "hello", a
        // Content-Length of 5 is the backend's own and passes, while the caller's 999 would be
        // reported.
        if (equalFoldAscii(r.name, h.name) && r.value == h.value) {
          failures.push_back(where + "the caller's \"" + h.name + ": " + h.value + "\" went out");
        }
      }
    }
    // A missing Host compares unequal to the expected text and is reported as "(none)".
    const auto host = net::findHeader(got.headers, "Host");
    if (host != "127.0.0.1:" + std::to_string(port)) {
      failures.push_back(where + "Host \"" + host.value_or("(none)") +
                         "\", expected 127.0.0.1:" + std::to_string(port));
    }
  }

  for (const auto& c : blocks) {
    if (!c.wire) continue;
    // Has to come before the call, because the server takes its answer when the request arrives.
    // It stays set until the next block replaces it.
    server.answerWith(c.block);
    net::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/head";
    auto response = client.Do(request);
    const std::string where = "backend head \"" + c.name + "\": ";
    if (!response) {
      failures.push_back(where + "failed: " + printable(response.error().message()));
      continue;
    }
    // All headers of the answer are compared, not just some, so one that the backend adds, drops
    // or reorders is a mismatch.
    if (response->status != c.status || response->headers != c.headers) {
      failures.push_back(where + "status " + std::to_string(response->status) + " " + show(response->headers) +
                         ", expected " + std::to_string(c.status) + " " + show(c.headers));
    }
  }
  return failures;
}

// Counts the built-in tables, whatever lists were passed to the checks.
std::string summary() {
  return "http contract: " + std::to_string(requestCases().size()) + " request cases, " +
         std::to_string(headerBlockCases().size()) + " header blocks";
}

}  // namespace brivex::test::http_contract
