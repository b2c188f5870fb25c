// The local server over real loopback connections: routing and redirects, the
// cross-origin headers, the host and origin rules, the embedded UI, bad input and the
// server's life cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <future>

#include "api/host_guard.hpp"
#include "api/server.hpp"
#include "common/strings.hpp"
#include "http/file_tree.hpp"
#include "support/api_test_helpers.hpp"
#include "support/captured_log.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/printer_listener.hpp"

namespace brivex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Exercises the local server from the outside, through loopback sockets, and the host guard and
// the built-in file tree directly. Most tests start a harness, adjust its settings first where
// needed, and run a table of requests against it. Three clients are used: httpDo for single
// requests, HttpConnection for several on one connection or for hand-built headers, and
// rawExchange for bytes that a proper client would not send. The life-cycle tests also create
// servers without a harness, to see what Start returns. This title marks the built-in index page.
const std::string kIndexTitle = "<title>Brivex Printer Manager</title>";

// Unknown paths, even under /api/, fall back to the index page, while doubled slashes and dot
// segments are redirected to the tidy path with the query kept. An encoded letter, as in /%61pi,
// is decoded and served at once, whereas %2E%2E counts as ".." and leads to a redirect. A bad
// escape is a 400.
TEST(ServerRouting, AnswersEachPathAsTheRouteTableSays) {
  ServerHarness h;
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;  // exact, or "" to skip; "INDEX" for the UI's index document
    std::string location;
  } cases[] = {
      {"GET", "/api/version", 200, "{\"name\":\"Brivex Printer\",\"version\":\"2.2.7\"}\n", ""},
      {"POST", "/api/version", 405, "{\"error\":\"Method not allowed\"}\n", ""},
      {"BREW", "/api/version", 405, "{\"error\":\"Method not allowed\"}\n", ""},
      {"GET", "/api/nothing", 200, "INDEX", ""},
      {"GET", "/orders/42", 200, "INDEX", ""},
      {"GET", "/restaurants", 301, "<a href=\"/restaurants/\">Moved Permanently</a>.\n\n", "/restaurants/"},
      {"GET", "/api/printer", 301, "", "/api/printer/"},
      {"GET", "/api/printer?x=1", 301, "", "/api/printer/?x=1"},
      {"GET", "/api/printer/", 400, "{\"error\":\"Printer ID required\"}\n", ""},
      {"GET", "/api/printer/nope", 404, "{\"error\":\"Printer not found\"}\n", ""},
      {"GET", "/api/./version", 301, "", "/api/version"},
      {"GET", "//api//version", 301, "", "/api/version"},
      {"GET", "/api/x/../version?a=1", 301, "", "/api/version?a=1"},
      {"GET", "/api/%2E%2E/api/version", 301, "", "/api/version"},
      {"GET", "/%61pi/version", 200, "{\"name\":\"Brivex Printer\",\"version\":\"2.2.7\"}\n", ""},
      {"GET", "/api/%zz", 400, "", ""},
      {"GET", "/api/config/api", 200, "{\"configured\":false}\n", ""},
      {"BREW", "/", 405, "Method Not Allowed\n", ""},
      {"GET", "/ws", 400, "Bad Request\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = httpDo(h.port, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.body == "INDEX") {
      EXPECT_THAT(r.body, HasSubstr(kIndexTitle));
      EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    } else if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.status == 400 && c.body.empty()) continue;  // refused before routing, as malformed
    // JSON replies are recognised by their opening brace, so the table needs no column for the
    // content type.
    if (startsWith(c.body, "{")) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    // For rows without a redirect the expected value is empty, so a stray Location fails as well.
    EXPECT_EQ(r.header("Location"), c.location);
    // The cross-origin headers are on every reply, redirects and errors included.
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  }
}

TEST(ServerRouting, HeadIsRefusedByTheApiAndServedByTheFileServer) {
  ServerHarness h;
  HttpConnection c(h.port);
  auto api = c.request("HEAD", "/api/version");
  EXPECT_EQ(api.status, 405);
  auto ui = c.request("HEAD", "/");
  EXPECT_EQ(ui.status, 200);
  EXPECT_EQ(ui.body, "");
  // HEAD reports the length GET would send. Identity is requested so that the uncompressed page is
  // measured, which is what the HEAD without Accept-Encoding described.
  auto full = c.request("GET", "/", {{"Accept-Encoding", "identity"}});
  EXPECT_EQ(ui.header("Content-Length"), std::to_string(full.body.size()));
}

TEST(ServerCrossOrigin, OptionsIsAnsweredForAnyPathAndOnlyTheOwnOriginIsEchoed) {
  ServerHarness h;
  std::string own = "http://127.0.0.1:" + std::to_string(h.port);
  struct Case {
    std::string method;
    std::string target;
    std::string origin;
    int status;
    std::string allowOrigin;
  } cases[] = {
      {"OPTIONS", "/anything/at/all", "", 200, ""},
      {"OPTIONS", "/api/config/printers", "http://elsewhere.example", 200, ""},
      {"OPTIONS", "/restaurants/login", own, 200, own},
      {"GET", "/api/version", own, 200, own},
      {"GET", "/api/version", "http://elsewhere.example", 200, ""},
      {"GET", "/api/version", "http://127.0.0.1:1", 200, ""},
      {"GET", "/", own, 200, own},
      {"GET", "/api/version", "null", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " from " + c.origin);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    auto r = httpDo(h.port, c.method, c.target, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.allowOrigin);
    if (c.method == "OPTIONS") {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST(ServerSecurity, RequestsNamingAForeignHostAreRefused) {
  ServerHarness h;
  std::string p = std::to_string(h.port);
  std::string me = api::machineHostName();
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"LOCALHOST:" + p, 200},
      {"app.localhost:" + p, 200},
      {"[::1]:" + p, 200},
      {"127.0.0.2", 200},
      {"evil.example:" + p, 403},
      {"127.0.0.1.evil.example:" + p, 403},
      {"localhost.evil.example", 403},
      {"8.8.8.8:" + p, 403},
  };
  for (const auto& c : cases) {
    // The rule must hold before routing, so it is tried on the API, the UI and the WebSocket path.
    for (std::string target : {"/api/version", "/", "/ws"}) {
      SCOPED_TRACE(c.host + " " + target);
      HttpConnection conn(h.port);
      http::request<http::string_body> req{http::verb::get, target, 11};
      req.set(http::field::host, c.host);
      http::write(conn.socket(), req);
      auto r = conn.read();
      if (c.status == 403) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "{\"error\":\"Host not allowed\"}\n");
      } else {
        // The allowed hosts are not held to a 200, because /ws without an upgrade answers 400 in
        // any case.
        EXPECT_NE(r.status, 403);
      }
    }
  }
  // The machine may have no name to report, and this check is then left out.
  if (!me.empty()) {
    HttpConnection conn(h.port);
    http::request<http::string_body> req{http::verb::get, "/api/version", 11};
    req.set(http::field::host, me + ":" + p);
    http::write(conn.socket(), req);
    EXPECT_EQ(conn.read().status, 200) << "the machine's own name " << me;
  }
}

TEST(ServerSecurity, HostGuardKnowsTheMachinesNamesAndAddresses) {
  // The guard gets its addresses and its name from these two functions, so the table does not
  // depend on the machine running the test.
  api::HostGuard guard(
      [] {
        return std::vector<std::string>{"192.168.1.20", "fe80::1", "10.0.0.5"};
      },
      [] { return std::string("Kitchen-PC.corp.example"); });
  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {
      {"192.168.1.20:9700", true},
      {"192.168.1.21:9700", false},
      {"[fe80::1]:9700", true},
      {"[fe80::2]", false},
      {"kitchen-pc.corp.example", true},
      {"KITCHEN-PC:9700", true},
      {"kitchen-pc.local.", true},
      {"kitchen-pc.evil.example", false},
      {"", false},
      {"[::ffff:127.0.0.1]", true},
      {"0.0.0.0:9700", false},
      {"10.0.0.5.nip.io", false},
  };
  for (const auto& c : cases) EXPECT_EQ(guard.Allowed(c.host), c.allowed) << c.host;
}

// The interval is five seconds: after 4 the old list still counts, and after one more the
// addresses are read again.
TEST(ServerSecurity, HostGuardRereadsTheAddressesOnlyAfterItsInterval) {
  test::ManualClock clock;
  std::vector<std::string> addresses = {"192.168.1.20"};
  int reads = 0;
  // The lambda captures the list by reference, so an address added later is there at the next
  // read, and reads counts how often that happens.
  api::HostGuard guard(
      [&] {
        ++reads;
        return addresses;
      },
      [] { return std::string(); }, clock);
  EXPECT_TRUE(guard.Allowed("192.168.1.20"));
  addresses.push_back("10.0.0.7");  // a second network comes up
  EXPECT_FALSE(guard.Allowed("10.0.0.7")) << "read a moment ago";
  clock.advance(std::chrono::seconds(4));
  EXPECT_FALSE(guard.Allowed("10.0.0.7"));
  EXPECT_EQ(reads, 1);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(guard.Allowed("10.0.0.7"));
  EXPECT_EQ(reads, 2);
  // A foreign address does not make it read again within the interval.
  EXPECT_FALSE(guard.Allowed("203.0.113.9"));
  EXPECT_EQ(reads, 2);
}

TEST(ServerSecurity, CrossSiteRequestsThatChangeStateNeverReachAHandler) {
  ServerHarness h;
  std::string own = "http://127.0.0.1:" + std::to_string(h.port);
  // Both values are the opposite of the defaults checked after the loop, so a single stored field
  // would show.
  const std::string body = "{\"autoStart\":true,\"minimizeToTray\":false}";
  struct Case {
    std::string method;
    std::string target;
    std::string origin;
    int status;
  } cases[] = {
      {"POST", "/api/config/settings", "http://evil.example", 403},
      {"POST", "/api/config/settings", "null", 403},
      {"POST", "/api/config/settings", "http://127.0.0.1:" + std::to_string(h.port) + ".evil.example", 403},
      {"DELETE", "/api/config/api", "http://evil.example", 403},
      {"PUT", "/api/config/settings", "http://evil.example", 403},
      {"PATCH", "/api/config/settings", "http://evil.example", 403},
      {"POST", "/api/sse/connect", "http://evil.example", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " from " + c.origin);
    // Browsers may send text/plain to another site without asking first by OPTIONS, so the refusal
    // has to come from the request's own Origin.
    auto r = httpDo(h.port, c.method, c.target, {{"Origin", c.origin}, {"Content-Type", "text/plain"}}, body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"error\":\"Cross-origin request refused\"}\n");
  }
  // Nothing was stored or started by the refused requests.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/settings").body, "{\"autoStart\":false,\"minimizeToTray\":true}\n");
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/api").body, "{\"configured\":false}\n");

  // The UI's own requests and requests without Origin (scripts, curl) go through.
  EXPECT_EQ(httpDo(h.port, "POST", "/api/config/settings", {{"Origin", own}}, body).status, 200);
  EXPECT_EQ(httpDo(h.port, "POST", "/api/config/settings", {}, body).status, 200);
  // The same body is stored once the origin is acceptable, so the earlier refusals were not due to
  // its content or its content type.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/config/settings").body, body + "\n");
}

// These are GET requests, which other pages may otherwise send, but they start work on the machine
// and the network and so are guarded as well.
TEST(ServerSecurity, ScansRunOnlyForThisSitesPagesAndScripts) {
  // Atomic, because the scan function may run on the server's threads while the test holds the
  // counter.
  std::atomic<int> localScans{0};
  ServerHarness::Settings settings;
  settings.printerOptions = [&](printer::ServiceOptions& o) {
    o.Spooler.scan = [&]() -> Result<std::vector<printer::Printer>> {
      ++localScans;
      return std::vector<printer::Printer>{};
    };
    // The network scan tries addresses under 127.0.0, and a short probe limit keeps that quick.
    o.ProbeTimeout = 50ms;
  };
  ServerHarness h(settings);
  const std::string own = "http://127.0.0.1:" + std::to_string(h.port);
  // Either header is enough for a refusal: the server's own Origin does not help when
  // Sec-Fetch-Site says cross-site. A request with neither header is let through.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Origin", own}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},  // typed into the address bar
      {{}, 200},                            // curl, scripts
  };
  // Counts the requests expected to reach the spooler. Three header sets are allowed and two of
  // the three targets count, which makes 6; the network scan is left out because it does not ask
  // the spooler.
  int allowed = 0;
  for (const char* target :
       {"/api/printer/scan", "/api/printer/scan-network?subnet=127.0.0", "/api/printer/scan-all"}) {
    for (const auto& c : cases) {
      std::string trace = target;
      for (const auto& [k, v] : c.headers) trace += " " + k + ": " + v;
      SCOPED_TRACE(trace);
      auto r = httpDo(h.port, "GET", target, c.headers);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 403) {
        EXPECT_EQ(r.body, "{\"error\":\"Cross-origin request refused\"}\n");
      } else if (std::string_view(target) != "/api/printer/scan-network?subnet=127.0.0") {
        ++allowed;
      }
    }
  }
  // Only the allowed local and combined scans asked the spooler.
  EXPECT_EQ(localScans.load(), allowed);
}

// ---- The embedded UI -----------------------------------------------------------------

struct UiFiles {
  // Short, known contents make exact comparison of bodies possible; the root and the sub folder
  // share this page.
  std::string index = "<!DOCTYPE html><html><head><title>UI</title></head><body>app</body></html>";
  std::string script = "console.log('brivex');\n";
  // A script variant with other bytes than the plain one, so a body shows which of the two was
  // sent. It need not unpack, as the server passes it on as it is.
  std::string scriptGz = std::string("\x1f\x8b", 2) + "pretend-compressed";
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
  std::string binary = std::string("\x01\x02\x03", 3);
  std::string text = "0123456789";
  // Declared last because members are initialised in order and these entries are built from the
  // strings above. The third value is the compressed variant, which only app.js has, and the
  // fourth becomes the ETag.
  brivex::http::FileTree tree{std::vector<brivex::http::EmbeddedFile>{
      {"dist/index.html", index, {}, "aaaa"},
      {"dist/assets/app.js", script, scriptGz, "bbbb"},
      {"dist/assets/logo.png", png, {}, "cccc"},
      {"dist/data.bin", binary, {}, "dddd"},
      {"dist/sub/page.txt", text, {}, "eeee"},
      {"dist/sub/index.html", index, {}, "ffff"},
  }};
};

// A path ending in index.html is redirected to its folder if the file exists, and a folder without
// its closing slash gets one. A folder with no index of its own, such as /assets/, shows the root
// page, as do unknown paths, so that addresses handled inside the UI can be reloaded.
TEST(ServerStaticFiles, ServesTheTreeWithRedirectsAndTheIndexFallback) {
  UiFiles ui;
  ServerHarness::Settings s;
  // The server gets a pointer to the tree, so ui is declared before the harness and outlives it.
  s.webFS = &ui.tree;
  ServerHarness h(s);
  // The range rows use the ten bytes 0123456789: 2-5 gives 2345, -3 gives the last three, and
  // 8-100 is cut to 89. A start past the end, as in 20-30, or a reversed pair gives 416. An
  // If-Range with a different tag drops the range and returns the whole file with 200.
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string contentType;
    std::string location;
  } cases[] = {
      {"/", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/index.html", {}, 301, "", "", "./"},
      {"/sub/index.html?q=1", {}, 301, "", "", "./?q=1"},
      {"/assets", {}, 301, "", "", "assets/"},
      {"/assets/", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/sub", {}, 301, "", "", "sub/"},
      {"/sub/", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/nothing/index.html", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/assets/app.js", {}, 200, ui.script, "text/javascript; charset=utf-8", ""},
      {"/assets/app.js/", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/assets/logo.png", {}, 200, ui.png, "image/png", ""},
      {"/data.bin", {}, 200, ui.binary, "application/octet-stream", ""},
      {"/sub/page.txt", {}, 200, ui.text, "text/plain; charset=utf-8", ""},
      {"/favicon.svg", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/printers/12/edit", {}, 200, ui.index, "text/html; charset=utf-8", ""},
      {"/assets/app.js",
       {{"Accept-Encoding", "gzip, deflate, br"}},
       200,
       ui.scriptGz,
       "text/javascript; charset=utf-8",
       ""},
      {"/assets/app.js", {{"Accept-Encoding", "gzip;q=0, *"}}, 200, ui.script, "text/javascript; charset=utf-8", ""},
      {"/assets/app.js", {{"Accept-Encoding", "br"}}, 200, ui.script, "text/javascript; charset=utf-8", ""},
      {"/sub/page.txt", {{"Range", "bytes=2-5"}}, 206, "2345", "text/plain; charset=utf-8", ""},
      {"/sub/page.txt", {{"Range", "bytes=-3"}}, 206, "789", "text/plain; charset=utf-8", ""},
      {"/sub/page.txt", {{"Range", "bytes=7-"}}, 206, "789", "text/plain; charset=utf-8", ""},
      {"/sub/page.txt", {{"Range", "bytes=8-100"}}, 206, "89", "text/plain; charset=utf-8", ""},
      {"/sub/page.txt", {{"Range", "bytes=20-30"}}, 416, "invalid range: failed to overlap\n", "", ""},
      {"/sub/page.txt", {{"Range", "bytes=5-2"}}, 416, "invalid range\n", "", ""},
      {"/sub/page.txt",
       {{"Range", "bytes=0-3"}, {"If-Range", "\"other\""}},
       200,
       ui.text,
       "text/plain; charset=utf-8",
       ""},
      {"/sub/page.txt",
       {{"Range", "bytes=0-3"}, {"If-Range", "\"eeee\""}},
       206,
       "0123",
       "text/plain; charset=utf-8",
       ""},
      {"/sub/page.txt", {{"If-None-Match", "\"eeee\""}}, 304, "", "", ""},
      {"/sub/page.txt", {{"If-None-Match", "W/\"eeee\", \"x\""}}, 304, "", "", ""},
      {"/sub/page.txt", {{"If-None-Match", "\"old\""}}, 200, ui.text, "text/plain; charset=utf-8", ""},
      {"/sub/page.txt", {{"If-Match", "\"old\""}}, 412, "", "", ""},
      {"/assets/app.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"bbbb-gz\""}}, 304, "", "", ""},
      {"/assets/app.js", {{"If-None-Match", "\"bbbb-gz\""}}, 200, ui.script, "text/javascript; charset=utf-8", ""},
  };
  // All rows share one connection, so a 304 or 206 with wrong framing would also upset the reply
  // after it.
  HttpConnection c(h.port);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target + (k.headers.empty() ? "" : " " + k.headers[0].first + ": " + k.headers[0].second));
    auto r = c.request("GET", k.target, k.headers);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.body, k.body);
    if (!k.contentType.empty()) {
      EXPECT_EQ(r.header("Content-Type"), k.contentType);
    }
    EXPECT_EQ(r.header("Location"), k.location);
    // The tag is the validator here; no modification time is offered next to it.
    EXPECT_FALSE(r.has("Last-Modified"));
  }
}

// The plain and the packed script need different tags, or a client could be told with a 304 to
// reuse bytes in an encoding it did not ask for.
TEST(ServerStaticFiles, ValidatorsAndEncodingsTellTheTwoRepresentationsApart) {
  UiFiles ui;
  ServerHarness::Settings s;
  s.webFS = &ui.tree;
  ServerHarness h(s);
  HttpConnection c(h.port);
  auto plain = c.request("GET", "/assets/app.js");
  auto gz = c.request("GET", "/assets/app.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(plain.header("ETag"), "\"bbbb\"");
  EXPECT_EQ(gz.header("ETag"), "\"bbbb-gz\"");
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
  // Vary belongs on the plain reply too: without it a shared cache could hand that reply to
  // clients whatever encoding they accept.
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(gz.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(plain.header("Cache-Control"), "no-cache");
  // A reload revalidates with the tag it got and costs a 304 without body.
  auto again = c.request("GET", "/assets/app.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", gz.header("ETag")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("ETag"), "\"bbbb-gz\"");
  // Files without a compressed variant vary on nothing.
  EXPECT_EQ(c.request("GET", "/sub/page.txt", {{"Accept-Encoding", "gzip"}}).header("Vary"), "");

  // Two ranges in one request come back as one multipart body, with a part for each.
  auto multi = c.request("GET", "/sub/page.txt", {{"Range", "bytes=0-1,8-9"}});
  EXPECT_EQ(multi.status, 206);
  std::string type = multi.header("Content-Type");
  ASSERT_THAT(type, StartsWith("multipart/byteranges; boundary="));
  // The server picks the boundary, so it is taken from the header before the exact body is put
  // together. The 10 after each slash below is the size of the full file.
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(multi.body, "--" + boundary +
                            "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                            "\r\n--" +
                            boundary +
                            "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89"
                            "\r\n--" +
                            boundary + "--\r\n");
}

TEST(ServerStaticFiles, TheBuiltInTreeCarriesThePlaceholderWithACompressedVariant) {
  const brivex::http::FileTree& tree = agent::embeddedWebFS();
  auto index = tree.Stat("dist/index.html");
  // The checks after this follow the file pointer, so the test has to stop here if the entry is
  // missing.
  ASSERT_TRUE(index && index->file);
  EXPECT_THAT(std::string(index->file->data), HasSubstr(kIndexTitle));
  ASSERT_FALSE(index->file->gzip.empty());
  EXPECT_LT(index->file->gzip.size(), index->file->data.size());
  // Gzip data starts with these two bytes, so the variant is at least marked as what
  // Content-Encoding will call it.
  EXPECT_EQ(index->file->gzip.substr(0, 2), std::string_view("\x1f\x8b", 2));
  EXPECT_EQ(index->file->tag.size(), 20u);
}

TEST(ServerStaticFiles, WithoutATreeTheApiStillWorksAndOtherPathsAre404) {
  test::CapturedLog log;
  ServerHarness::Settings s;
  s.webFS = nullptr;
  ServerHarness h(s);
  // The missing tree is a logged warning and does not keep the server from starting. The wait
  // allows for the line being written from another thread.
  EXPECT_TRUE(log.waitFor("Warning: Could not load embedded static files: open dist: file does not exist", 1s));
  auto r = httpDo(h.port, "GET", "/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(httpDo(h.port, "GET", "/api/version").status, 200);
}

// ---- Bad input -------------------------------------------------------------------------

TEST(ServerBadInput, MalformedAndOversizedRequestsGetTheirStatusAndAClose) {
  ServerHarness h;
  // Each row is sent as raw bytes on its own connection. The statuses tell apart malformed
  // requests (400), too large a body (413), an unsupported expectation (417) and too large a
  // header section (431). The upgrade row shows that the header limit also holds on the way to the
  // WebSocket.
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"no host", "GET /api/version HTTP/1.1\r\n\r\n", 400},
      {"relative target", "GET api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"bad escape", "GET /a%g1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"huge header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {"huge body",
       "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n" +
           std::string(2'000'000, ' '),
       413},
      {"many headers, too large together",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           [] {
             std::string fields;
             // No field is large by itself: the longest, X-F1000 onwards, takes 71 bytes with its
             // line end. Together the 1100 fields make 76990 bytes, so it is their sum that must
             // trigger the 431.
             for (int i = 0; i < 1100; ++i) fields += "X-F" + std::to_string(i) + ": " + std::string(60, 'v') + "\r\n";
             return fields;
           }() +
           "\r\n",
       431},
      {"huge header on the WebSocket upgrade",
       "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nX-Big: " +
           std::string(70 * 1024, 'a') + "\r\n\r\n",
       431},
      {"chunked body over the limit",
       "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string chunks;
             // 40 chunks of hex 8000, or 32768 bytes, add up to 1310720. Without a Content-Length
             // the server cannot refuse at the headers and has to count while it reads.
             for (int i = 0; i < 40; ++i) chunks += "8000\r\n" + std::string(0x8000, ' ') + "\r\n";
             return chunks + "0\r\n\r\n";
           }(),
       413},
      {"bad chunk", "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"odd expectation",
       "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\n{}", 417},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = rawExchange(h.port, c.bytes, 5s);
    EXPECT_EQ(statusOf(out.received), c.status) << out.received.substr(0, 200);
    // After such an error the rest of the stream cannot be relied on as the start of a new
    // request, so the connection must end.
    EXPECT_TRUE(out.closed);
  }
  // The server is unharmed.
  EXPECT_EQ(httpDo(h.port, "GET", "/api/version").status, 200);
}

TEST(ServerBadInput, SlowAndSilentClientsAreClosedAfterTheRequestTimeout) {
  ServerHarness::Settings s;
  // The table covers the stages at which a client can stall: before the first byte, in the request
  // line, in the headers and in the body.
  s.options.http.requestTimeout = 300ms;
  ServerHarness h(s);
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"silent", ""},
      {"half a request line", "GET /api/ver"},
      {"headers never end", "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"body never arrives", "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    // The helper may wait 5 s, so an end within 3 s comes from the server's own 300 ms limit and
    // not from the helper.
    auto out = rawExchange(h.port, c.bytes, 5s);
    EXPECT_TRUE(out.closed);
    // The connection is dropped without a status, even where the request line had already arrived
    // whole.
    EXPECT_EQ(out.received, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  // An idle keep-alive connection is closed the same way after its last answer.
  HttpConnection c(h.port);
  EXPECT_EQ(c.request("GET", "/api/version").status, 200);
  char byte;
  boost::system::error_code ec;
  // This read blocks until the server acts; an orderly close gives eof, while a reset would give
  // another error.
  c.socket().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(ServerBadInput, ContinueExpectationsAndPipelinedRequestsAreServed) {
  ServerHarness h;
  std::string body = "{\"autoStart\":true}";
  // The body follows at once instead of waiting for the 100, and the second request comes right
  // behind it. The server must therefore stop reading the first body at its Content-Length. The
  // second request asks for a close, which ends the exchange.
  auto out = rawExchange(h.port,
                         "POST /api/config/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                         "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body +
                             "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                         5s);
  // The interim 100 must come first and the real 200 directly after it, with nothing in between.
  EXPECT_THAT(out.received, StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(out.received, HasSubstr("{\"success\":true}\n"));
  EXPECT_THAT(out.received, HasSubstr("{\"name\":\"Brivex Printer\",\"version\":\"2.2.7\"}\n"));
  EXPECT_TRUE(out.closed);
}

// ---- Life cycle ------------------------------------------------------------------------

TEST(ServerLifecycle, ASecondServerOnTheSamePortFailsAtOnce) {
  ServerHarness first;
  api::ServerConfig cfg;
  cfg.Port = first.port;
  cfg.Version = "2.2.7";
  auto second = api::Server::NewServer(cfg);
  // Start runs on this thread, as it should return with the error. The time limit catches a server
  // that keeps retrying the port.
  auto start = std::chrono::steady_clock::now();
  auto result = second->Start();
  ASSERT_FALSE(result);
  EXPECT_THAT(toLowerAscii(result.error().message()), HasSubstr("address already in use"));
  EXPECT_THAT(result.error().message(), HasSubstr("bind"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Zero means that no port is being listened on, and with 0 ms the call does not wait for one.
  EXPECT_EQ(second->WaitListening(0ms), 0);
  EXPECT_EQ(httpDo(first.port, "GET", "/api/version").status, 200);
}

TEST(ServerLifecycle, ShutdownFinishesRequestsInProgressAndClosesIdleOnes) {
  test::FakePlatform update;
  // Tells the test that the update request has reached the platform. A promise can be set once
  // only, so the handler counts on a single request.
  std::promise<void> arrived;
  update.setHandler("/version.json", [&arrived](const test::RecordedRequest&) {
    arrived.set_value();
    test::FakeResponse r;
    // Holds the answer back for half a second, so that Shutdown is called while the request is
    // still open.
    r.delay = 500ms;
    r.body = "{\"version\":\"2.2.7\"}";
    return r;
  });
  ServerHarness::Settings s;
  s.updateURL = update.baseURL() + "/version.json";
  auto h = std::make_unique<ServerHarness>(s);

  // One answered request first, so this connection is known to be accepted and idle when the
  // shutdown begins.
  HttpConnection idle(h->port);
  EXPECT_EQ(idle.request("GET", "/api/version").status, 200);

  HttpConnection busy(h->port);
  http::request<http::string_body> req{http::verb::get, "/api/update/check", 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(busy.socket(), req);
  // Without this wait the shutdown could come before the request was taken up, and the test would
  // no longer be about work in progress.
  ASSERT_EQ(arrived.get_future().wait_for(5s), std::future_status::ready);

  // Shutdown runs on its own thread, because it may wait for the open request while this thread
  // reads the answer.
  std::thread stopper([&] { h->server->Shutdown(); });
  auto answer = busy.read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("\"updateAvailable\":false"));
  // The finished answer also tells the client not to send further requests on this connection.
  EXPECT_EQ(answer.header("Connection"), "close");
  stopper.join();
  // The thread that runs Start has to end before startResult is read.
  h->join();
  // Start reports an error even after an orderly stop; server_closed is what tells this from a
  // real failure.
  ASSERT_FALSE(h->startResult);
  EXPECT_TRUE(h->startResult.error().is(errc::server_closed));
  EXPECT_EQ(h->startResult.error().message(), "http: Server closed");

  char byte;
  boost::system::error_code ec;
  idle.socket().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // Nobody listens any more.
  asio::io_context ioc;
  tcp::socket probe(ioc);
  probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), h->port), ec);
  EXPECT_TRUE(ec);
}

// The early shutdown must be remembered. If Start forgot it, it would go on serving and this test
// would hang, as nothing else stops the server.
TEST(ServerLifecycle, ShutdownBeforeStartMakesStartReturn) {
  api::ServerConfig cfg;
  cfg.Port = 0;
  auto server = api::Server::NewServer(cfg);
  server->Shutdown();
  auto result = server->Start();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(errc::server_closed));
}

TEST(ServerLifecycle, ListensOnIpv6LoopbackToo) {
  // Some machines have no IPv6 loopback, and there the test is skipped instead of failing.
  if (!test::PrinterListener::ipv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 on this machine";
  ServerHarness h;
  HttpConnection c(h.port, "::1");
  auto r = c.request("GET", "/api/version");
  EXPECT_EQ(r.status, 200);
}

TEST(ServerLifecycle, AnExplicitListenAddressIsUsedAlone) {
  ServerHarness::Settings s;
  // Another address of the loopback network, so the test can tell listening on this one from
  // listening on 127.0.0.1.
  s.listenAddress = "127.0.0.3";
  ServerHarness h(s);
  HttpConnection c(h.port, "127.0.0.3");
  EXPECT_EQ(c.request("GET", "/api/version").status, 200);
  asio::io_context ioc;
  tcp::socket probe(ioc);
  boost::system::error_code ec;
  // A refused connection is the expected result: naming an address replaces the usual loopback
  // listeners and does not add to them.
  probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), h.port), ec);
  EXPECT_TRUE(ec) << "127.0.0.1 must not be served";

  api::ServerConfig bad;
  bad.Port = 0;
  // The text is not checked when the server is created; the error comes from Start, which returns
  // without listening.
  bad.ListenAddress = "not-an-address";
  auto server = api::Server::NewServer(bad);
  auto result = server->Start();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("invalid address"));
}

}  // namespace
}  // namespace brivex::test
