// The pieces of request handling that need no network: path decoding and cleaning,
// route matching, encodings and content types, origins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/router.hpp"
#include "http/static_files.hpp"
#include "http/url.hpp"

namespace brivex::http {
namespace {

// Decoding and cleaning are separate steps: percentDecode turns escapes into bytes and leaves
// slashes and dots alone, so "/%2F%2f" becomes "///", and cleanPath then settles repeated slashes
// and dot segments.
TEST(Paths, DecodingAndCleaning) {
  struct Decode {
    std::string raw;
    // Empty when an escape is malformed: cut short, as in "%" or "%4", or not hexadecimal, as in
    // "%zz". A plus sign is an ordinary character in a path and stays.
    std::optional<std::string> decoded;
  } decodes[] = {
      {"/a%20b", "/a b"},      {"/%2F%2f", "///"},       {"/%22q%22", "/\"q\""},    {"/plain+plus", "/plain+plus"},
      {"/bad%", std::nullopt}, {"/bad%4", std::nullopt}, {"/bad%zz", std::nullopt}, {"/%E2%82%AC", "/\xe2\x82\xac"},
  };
  for (const auto& d : decodes) EXPECT_EQ(percentDecode(d.raw), d.decoded) << d.raw;

  // A trailing slash survives cleaning, but a dot segment at the end leaves none: "/a/b/../" gives
  // "/a/" while "/a/b/.." gives "/a". Going above the root stays at the root.
  struct Clean {
    std::string in;
    std::string out;
  } cleans[] = {
      {"", "/"},          {"/", "/"},         {"a/b", "/a/b"},       {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},  {"/../../x", "/x"}, {"//a//b//", "/a/b/"}, {"/a/b/", "/a/b/"},
      {"/a/b/.", "/a/b"}, {"/a/b/..", "/a"},  {"/a/b/../", "/a/"},   {"/.", "/"},
  };
  for (const auto& c : cleans) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;

  // Escaping works on UTF-8 bytes, so one ü becomes two escapes. The percent sign is escaped too,
  // so the argument must be a decoded path.
  EXPECT_EQ(escapePath("/a b/\"q\"/%/ü"), "/a%20b/%22q%22/%25/%C3%BC");
  EXPECT_EQ(escapePath("/keep/$&+,:;=@-_.~"), "/keep/$&+,:;=@-_.~");
}

TEST(Paths, LongestMatchWinsAndSubtreesRedirectToTheirSlashForm) {
  Router<std::string> r;
  for (std::string p : {"/api/printer/scan", "/api/printer/", "/api/config/printers", "/api/config/printers/",
                        "/restaurants/", "/ws", "/"}) {
    // Each pattern is its own handler value, so a result names the pattern that matched.
    r.Handle(p, p);
  }
  struct Case {
    std::string path;
    std::string handler;  // empty: none
    // Empty when no redirect is expected. A row has either a handler or a redirect, not both.
    std::string redirect;
  } cases[] = {
      {"/api/printer/scan", "/api/printer/scan", ""},
      {"/api/printer/scan/x", "/api/printer/", ""},
      {"/api/printer/P1/test", "/api/printer/", ""},
      {"/api/printer", "", "/api/printer/"},
      {"/api/config/printers", "/api/config/printers", ""},
      {"/api/config/printers/a/b", "/api/config/printers/", ""},
      {"/restaurants", "", "/restaurants/"},
      {"/ws", "/ws", ""},
      {"/ws/", "/", ""},
      {"/anything", "/", ""},
      {"/api/./printer/x", "", "/api/printer/x"},
      {"/restaurants/../ws", "", "/ws"},
  };
  for (const auto& c : cases) {
    auto m = r.Find(c.path);
    EXPECT_EQ(m.handler ? *m.handler : std::string(), c.handler) << c.path;
    EXPECT_EQ(m.redirectPath.value_or(""), c.redirect) << c.path;
  }
  Router<std::string> apiOnly;
  apiOnly.Handle("/api/version", "v");
  // Without a "/" pattern nothing catches the remaining paths, and the handler is null.
  EXPECT_EQ(apiOnly.Find("/other").handler, nullptr);
}

// A weight of zero refuses gzip however it is written, and an entry naming gzip outranks the
// wildcard: "*, gzip;q=0" is a refusal. Names match whole, so "x-gzip" does not count.
TEST(Encodings, GzipIsTakenWhenTheBrowserAdmitsIt) {
  struct Case {
    std::string header;
    bool gzip;
  } cases[] = {
      {"gzip", true},           {"GZIP", true}, {"deflate, gzip;q=0.5", true}, {"br", false},       {"gzip;q=0", false},
      {"gzip; q=0.000", false}, {"*", true},    {"*, gzip;q=0", false},        {"identity", false}, {"", false},
      {"x-gzip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.gzip) << c.header;

  EXPECT_EQ(contentTypeByExtension("assets/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension("fonts/icons.woff2"), "font/woff2");
  // The dot belongs to the directory, so this name has no extension.
  EXPECT_EQ(contentTypeByExtension("a.b/noext"), "");
  EXPECT_EQ(contentTypeByExtension("favicon.ico"), "image/vnd.microsoft.icon");
}

// The scheme is not compared, since a Host header carries none, but the origin must have one:
// "localhost:9700" fails against itself.
TEST(Origins, HostAndPortMustMatchTheHostHeader) {
  struct Case {
    std::string origin;
    std::string host;
    bool same;
  } cases[] = {
      {"http://localhost:9700", "localhost:9700", true},
      {"http://LOCALHOST:9700", "localhost:9700", true},
      {"https://localhost:9700", "localhost:9700", true},
      {"http://localhost:9701", "localhost:9700", false},
      {"http://localhost", "localhost:9700", false},
      {"http://[::1]:9700", "[::1]:9700", true},
      {"http://user@localhost:9700", "localhost:9700", true},
      {"http://localhost:9700.evil.example", "localhost:9700.evil.example", false},
      {"null", "null", false},
      {"localhost:9700", "localhost:9700", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(c.origin, c.host), c.same) << c.origin << " / " << c.host;

  EXPECT_EQ(hostOnly("[::1]:9700"), "::1");
  EXPECT_EQ(hostOnly("PC.Local.:80"), "pc.local");
  // More than one colon without brackets means a bare IPv6 address, so nothing is cut off as a
  // port.
  EXPECT_EQ(hostOnly("fe80::1"), "fe80::1");
}

}  // namespace
}  // namespace brivex::http
