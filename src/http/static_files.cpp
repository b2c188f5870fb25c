/*
 * Turns a decoded request path into a reply taken from an embedded file tree. spaHandler filters
 * the method and answers unknown names with the index document; serveFile then settles redirects,
 * missing names and directories, and hands a real file to serveContent. That step picks the plain
 * or the gzip bytes first, because the entity tag, the preconditions and the byte ranges all refer
 * to the bytes picked. The header parsers keep no state, and every outcome is written to ex.reply.
 */
#include "http/static_files.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "common/strings.hpp"
#include "http/router.hpp"

namespace brivex::http {

namespace {

// One resolved span of the body: start is an offset from 0, length a byte count, both already cut
// to the body size by parseRange.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  // Content-Range names its last byte inclusively, hence the minus one: start 100 and length 50 of
  // 1000 give "bytes 100-149/1000".
  std::string contentRange(std::uint64_t size) const {
    return strprintf("bytes %llu-%llu/%llu", static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(start + length - 1), static_cast<unsigned long long>(size));
  }
};

// Invalid is a malformed header, NoOverlap a readable one that leaves no usable range.
// serveContent answers 416 to both, but adds Content-Range only for NoOverlap.
enum class RangeError { None, Invalid, NoOverlap };

// Accepts digits only, so signs, blanks and empty text give none. The limit of 19 digits rules out
// overflow: the largest such value is just under 10^19, and 2^64 is about 1.8 * 10^19.
std::optional<std::uint64_t> parseUnsigned(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The byte ranges of a Range header over a body of `size` bytes.
RangeError parseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  // No header is no error: out stays empty, which serveContent takes as a request for the whole
  // file.
  if (header.empty()) return RangeError::None;
  if (!startsWith(header, "bytes=")) return RangeError::Invalid;
  bool noOverlap = false;
  for (const auto& piece : split(header.substr(6), ',')) {
    std::string_view ra = trimSpace(piece);
    if (ra.empty()) continue;
    std::size_t dash = ra.find('-');
    if (dash == std::string_view::npos) return RangeError::Invalid;
    std::string_view start = trimSpace(ra.substr(0, dash));
    std::string_view end = trimSpace(ra.substr(dash + 1));
    ByteRange r;
    // A range without a start counts from the end: "-200" over 1000 bytes gives start 800 and
    // length 200.
    if (start.empty()) {
      auto n = parseUnsigned(end);
      if (!n) return RangeError::Invalid;
      // A suffix longer than the body means the whole body; without the min, size - suffix would
      // wrap around.
      std::uint64_t suffix = std::min(*n, size);
      r.start = size - suffix;
      r.length = size - r.start;
    } else {
      auto s = parseUnsigned(start);
      if (!s) return RangeError::Invalid;
      // A start past the end drops this range alone. It also ensures that size is at least 1
      // further down, so size - 1 cannot wrap.
      if (*s >= size) {
        noOverlap = true;
        continue;
      }
      r.start = *s;
      if (end.empty()) {
        r.length = size - r.start;
      } else {
        auto e = parseUnsigned(end);
        if (!e || r.start > *e) return RangeError::Invalid;
        // The end is inclusive and may lie beyond the body: "900-5000" over 1000 bytes gives last
        // 999 and length 100.
        std::uint64_t last = std::min(*e, size - 1);
        r.length = last - r.start + 1;
      }
    }
    out.push_back(r);
  }
  // One usable range is enough: "0-9,5000-" over 1000 bytes keeps the first and reports None.
  if (noOverlap && out.empty()) return RangeError::NoOverlap;
  return RangeError::None;
}

// Entity tags of a header value (If-Match, If-None-Match), "*" kept as is.
std::vector<std::string_view> entityTags(std::string_view value) {
  std::vector<std::string_view> tags;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
    if (i >= value.size()) break;
    if (value[i] == '*') {
      tags.push_back("*");
      ++i;
      continue;
    }
    // Remembers where the tag begins, "W/" included, so that strongMatch can still recognise a
    // weak tag. The quotes stay in the result too, as in the etag it is compared with.
    std::size_t start = i;
    if (value.substr(i, 2) == "W/") i += 2;
    if (i >= value.size() || value[i] != '"') return tags;  // malformed: stop reading
    std::size_t close = value.find('"', i + 1);
    if (close == std::string_view::npos) return tags;
    tags.push_back(value.substr(start, close + 1 - start));
    i = close + 1;
  }
  return tags;
}

// Dropping the prefix on both sides gives the weak comparison, in which W/"abc" equals "abc".
std::string_view opaque(std::string_view tag) { return startsWith(tag, "W/") ? tag.substr(2) : tag; }

// The strong comparison for If-Match and If-Range: a weak tag on either side fails, even when both
// texts are the same.
bool strongMatch(std::string_view a, std::string_view b) {
  return !startsWith(a, "W/") && !startsWith(b, "W/") && a == b;
}

// Ignores trailing slashes: "/a/b/" gives "b", "/" stays "/" and an empty path gives ".". The
// result may point into path, which must outlive it.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/" || path.empty()) return path.empty() ? "." : "/";
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The browser resolves a relative location against the request URL. The query is appended again
// because such a reference would otherwise lose it.
void localRedirect(Exchange& ex, std::string location) {
  if (!ex.rawQuery.empty()) location += "?" + ex.rawQuery;
  ex.reply.status = http::status::moved_permanently;
  ex.reply.headers.set(http::field::location, location);
  ex.reply.setBody({});
}

void plainError(Reply& reply, http::status status, std::string_view text) {
  reply.status = status;
  reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.headers.set("X-Content-Type-Options", "nosniff");
  reply.setBody(std::string(text) + "\n");
}

// Fallback for names with an unknown extension, judged from the first 512 bytes: an HTML opening,
// then a control byte, else plain text. Bytes from 0x80 up count as text, so UTF-8 passes.
std::string sniffContentType(std::string_view data) {
  std::string_view head = trimSpace(data.substr(0, 512));
  // "<!doctype html", the longer of the two prefixes, has 14 characters.
  std::string lower = toLowerAscii(head.substr(0, 14));
  if (startsWith(lower, "<!doctype html") || startsWith(lower, "<html")) return "text/html; charset=utf-8";
  // With a signed char, bytes from 0x80 up would be negative and fall under the c < 0x20 test.
  for (unsigned char c : data.substr(0, 512)) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7f) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace

std::string_view contentTypeByExtension(std::string_view name) {
  // Keys are lower case and include the dot, to equal the lower-cased extension below. The array
  // size has to grow with each added row.
  static const std::array<std::pair<std::string_view, std::string_view>, 26> table{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".csv", "text/csv; charset=utf-8"},
  }};
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory, so "v1.2/readme" has no extension. Only
  // the last dot counts: "app.js.map" is looked up as ".map".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext = toLowerAscii(name.substr(dot));
  for (const auto& [e, type] : table) {
    if (e == ext) return type;
  }
  return {};
}

// Reads the whole list before deciding, so order does not matter: "*, gzip;q=0" is refused, "*"
// alone admits gzip, and a gzip entry that is not refused is enough by itself.
bool acceptsGzip(std::string_view acceptEncoding) {
  bool gzip = false, gzipRefused = false, star = false;
  for (const auto& piece : split(acceptEncoding, ',')) {
    std::string_view item = trimSpace(piece);
    std::string_view coding = trimSpace(item.substr(0, item.find(';')));
    bool refused = false;
    if (std::size_t semi = item.find(';'); semi != std::string_view::npos) {
      std::string params = toLowerAscii(item.substr(semi + 1));
      std::size_t q = params.find("q=");
      if (q != std::string::npos) {
        std::string_view v = trimSpace(std::string_view(params).substr(q + 2));
        // q=0, q=0.0, q=0.000: refused.
        refused = !v.empty() && v.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (equalFoldAscii(coding, "gzip")) {
      if (refused)
        gzipRefused = true;
      else
        gzip = true;
    } else if (coding == "*" && !refused) {
      star = true;
    }
  }
  return gzip || (star && !gzipRefused);
}

void StaticFiles::spaHandler(Exchange& ex) const {
  if (ex.method() != "GET" && ex.method() != "HEAD") {
    ex.reply.headers.set(http::field::allow, "GET, HEAD");
    plainError(ex.reply, http::status::method_not_allowed, "Method Not Allowed");
    return;
  }
  if (ex.path == "/") {
    serveFile(ex, ex.path);
    return;
  }
  // Names in the tree carry no leading slash. The path must not be empty here, since substr(1)
  // would throw.
  std::string_view rest = std::string_view(ex.path).substr(1);
  if (tree_.Stat(rest)) {
    serveFile(ex, ex.path);
    return;
  }
  // Client-side routes and every unknown path get the index document.
  ex.path.assign(1, '/');
  // No redirect is sent, so the browser keeps the URL that the client-side route needs.
  serveFile(ex, ex.path);
}

void StaticFiles::serveFile(Exchange& ex, const std::string& path) const {
  const std::string url = path;
  // An index document has one address, its directory: "/docs/index.html" is sent to "./", which
  // resolves to "/docs/".
  if (url.ends_with("/index.html")) {
    localRedirect(ex, "./");
    return;
  }
  // Cleaning resolves ".." before the tree is asked. The trailing slash is dropped from name only;
  // url keeps it for the redirect decisions below.
  std::string name = cleanPath(startsWith(url, "/") ? url : "/" + url);
  while (name.size() > 1 && name.ends_with('/')) name.pop_back();
  std::string treeName = name == "/" ? "." : name.substr(1);
  auto entry = tree_.Stat(treeName);
  if (!entry) {
    plainError(ex.reply, http::status::not_found, "404 page not found");
    return;
  }
  if (entry->isDirectory) {
    // Without the trailing slash, relative links in the index would resolve against the parent
    // directory. "/docs" is sent to "docs/".
    if (url.empty() || !url.ends_with('/')) {
      localRedirect(ex, std::string(baseName(url)) + "/");
      return;
    }
    std::string index = treeName == "." ? "index.html" : treeName + "/index.html";
    auto indexEntry = tree_.Stat(index);
    // An index.html that is itself a directory counts as no index.
    if (!indexEntry || indexEntry->isDirectory) {
      listDirectory(ex, treeName);
      return;
    }
    serveContent(ex, *indexEntry->file);
    return;
  }
  // A file with a trailing slash goes the other way: "/a/x.css/" is sent to "../x.css", which
  // resolves to "/a/x.css".
  if (url.ends_with('/')) {
    localRedirect(ex, "../" + std::string(baseName(url)));
    return;
  }
  serveContent(ex, *entry->file);
}

// The links are relative to the directory, so they depend on serveFile having enforced its
// trailing slash. Each name is percent-encoded for the link and HTML-escaped for the visible text.
void StaticFiles::listDirectory(Exchange& ex, std::string_view dir) const {
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& name : tree_.ReadDir(dir)) {
    body += "<a href=\"" + escapePath(name) + "\">" + htmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  ex.reply.status = http::status::ok;
  ex.reply.headers.set(http::field::content_type, "text/html; charset=utf-8");
  ex.reply.setBody(std::move(body));
}

// The order matters: pick the bytes, set the ETag, test the preconditions, then the ranges.
// Headers set early, such as ETag and Cache-Control, are therefore also present on 304, 412 and
// 416.
void StaticFiles::serveContent(Exchange& ex, const EmbeddedFile& file) const {
  const auto& req = ex.request;
  Reply& reply = ex.reply;
  std::string_view rangeHeader;
  if (auto it = req.find(http::field::range); it != req.end()) rangeHeader = it->value();

  // Representation: the gzip variant for clients that take it, unless a byte range of
  // the plain file is asked for.
  bool hasGzip = !file.gzip.empty();
  bool useGzip = false;
  // Tested before If-Range can clear rangeHeader, so a request whose If-Range fails gets the whole
  // plain file, not the gzip one.
  if (hasGzip && rangeHeader.empty()) {
    if (auto it = req.find(http::field::accept_encoding); it != req.end()) useGzip = acceptsGzip(it->value());
  }
  std::string_view data = useGzip ? file.gzip : file.data;
  std::string etag(1, '"');
  // The variants differ in their bytes and so need different strong tags: tag abc gives "abc" or
  // "abc-gz", quotes included.
  etag.append(file.tag).append(useGzip ? "-gz\"" : "\"");
  reply.headers.set(http::field::etag, etag);
  reply.headers.set(http::field::cache_control, "no-cache");
  // Set for the plain bytes too, so that a shared cache does not hand one client's variant to
  // another.
  if (hasGzip) reply.headers.set(http::field::vary, "Accept-Encoding");

  // Preconditions (the files carry no modification time, so only entity tags count).
  if (auto it = req.find(http::field::if_match); it != req.end()) {
    bool matched = false;
    for (auto tag : entityTags(it->value())) matched = matched || tag == "*" || strongMatch(tag, etag);
    if (!matched) {
      reply.status = http::status::precondition_failed;
      reply.setBody({});
      return;
    }
  }
  if (auto it = req.find(http::field::if_none_match); it != req.end()) {
    bool matched = false;
    for (auto tag : entityTags(it->value())) matched = matched || tag == "*" || opaque(tag) == opaque(etag);
    if (matched) {
      if (ex.method() == "GET" || ex.method() == "HEAD") {
        reply.status = http::status::not_modified;
      } else {
        reply.status = http::status::precondition_failed;
      }
      reply.setBody({});
      return;
    }
  }
  if (!rangeHeader.empty()) {
    if (auto it = req.find(http::field::if_range); it != req.end()) {
      auto tags = entityTags(it->value());
      // A partial reply only fits a copy of these very bytes; otherwise the whole file goes out. A
      // date in If-Range yields no tags and ends the same way.
      if (tags.empty() || !strongMatch(tags.front(), etag)) rangeHeader = {};
    }
  }

  std::string contentType(contentTypeByExtension(file.path));
  // Looks at the plain bytes even when gzip is sent, because the type describes the decoded
  // content.
  if (contentType.empty()) contentType = sniffContentType(file.data);
  reply.headers.set(http::field::accept_ranges, "bytes");

  std::vector<ByteRange> ranges;
  std::uint64_t size = data.size();
  switch (parseRange(rangeHeader, size, ranges)) {
    case RangeError::NoOverlap:
      reply.headers.set(http::field::content_range, strprintf("bytes */%llu", static_cast<unsigned long long>(size)));
      plainError(reply, http::status::range_not_satisfiable, "invalid range: failed to overlap");
      return;
    case RangeError::Invalid:
      plainError(reply, http::status::range_not_satisfiable, "invalid range");
      return;
    case RangeError::None:
      break;
  }
  // Overlapping ranges can exceed the body: 0-899 and 100-299 of 1000 bytes add up to 1100, so the
  // list is dropped.
  std::uint64_t total = 0;
  for (const auto& r : ranges) total += r.length;
  if (total > size) ranges.clear();  // asking for more than the file: send it whole

  if (useGzip) reply.headers.set(http::field::content_encoding, "gzip");
  if (ranges.size() == 1) {
    reply.status = http::status::partial_content;
    reply.headers.set(http::field::content_type, contentType);
    reply.headers.set(http::field::content_range, ranges[0].contentRange(size));
    reply.setBodyView(data.substr(ranges[0].start, ranges[0].length));
  } else if (ranges.size() > 1) {
    // One generator per thread, seeded on first use, needs no lock between requests.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string boundary = strprintf("%016llx%016llx", static_cast<unsigned long long>(random()),
                                     static_cast<unsigned long long>(random()));
    std::string body;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a later delimiter belongs to the delimiter and not to the preceding
      // part's data; the first has no part before it.
      body += (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
      body += "Content-Range: " + ranges[i].contentRange(size) + "\r\n";
      body += "Content-Type: " + contentType + "\r\n\r\n";
      body += data.substr(ranges[i].start, ranges[i].length);
    }
    body += "\r\n--" + boundary + "--\r\n";
    reply.status = http::status::partial_content;
    reply.headers.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    reply.setBody(std::move(body));
  } else {
    reply.status = http::status::ok;
    reply.headers.set(http::field::content_type, contentType);
    reply.setBodyView(data);
  }
}

}  // namespace brivex::http
