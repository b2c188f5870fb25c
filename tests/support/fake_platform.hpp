#pragma once
// A stand-in for the ordering platform's API, served over plain HTTP on loopback:
// the order stream (server-sent events), the sign-in and printer-key calls, and any
// extra route a test adds. One background thread serves every connection; the
// destructor stops and joins it.
//
//   brivex::test::FakePlatform platform;                      // 127.0.0.1, a free port
//   auto client = sse::NewClient(platform.baseURL());
//   client->Connect(platform.apiKey(), platform.businessId());
//   ASSERT_TRUE(platform.waitForStreams(1, 5s));               // a stream was answered 200
//   platform.sendOrderEvent("ORDER_STATUS", orderJson);        // to every open stream
//
// The order stream: GET /v1/orders/printer?businessId=<id>. It is answered 200 (body
// chunked, kept open) only when the request carries exactly these headers:
//   Accept: text/event-stream, Authorization: Bearer <key>, X-Api-Key: <key>,
//   X-Business-Id: <id>, Cache-Control: no-cache, Connection: keep-alive
// and the query's businessId is <id>. A wrong key or business id is answered 401 with
// the body "Unauthorized"; any other missing or wrong header 400 with the body
// "bad header <name>". `failNextStreams` makes the next requests fail with any status.
//
// Sign-in and keys (JSON bodies):
//   POST /restaurants/login {"email","password"}  -> 200 {"token"} | 401 {"message"}
//   GET  /restaurants/getPrinterApiKey            -> 200 {"apiKey","businessId"}
//        with "Authorization: Bearer <token>"        | 400 {"message"} when no key exists yet
//                                                    | 401 {"message"} for a wrong token
//   POST /restaurants/generatePrinterApiKey       -> 200 {"apiKey","businessId"} (key now exists)
//
// Every request is recorded (`requests`), the stream's included.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace brivex::test {

/// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  /// Path and query as sent ("/v1/orders/printer?businessId=b%201").
  std::string target;
  /// The path alone, still percent-encoded.
  std::string path;
  /// The query alone without "?", still encoded; empty when none.
  std::string query;
  /// In the order received, names as spelled by the client.
  net::Headers headers;
  std::string body;
};

/// The answer of a route added with `setHandler`.
struct FakeResponse {
  int status = 200;
  /// Sent as given; Content-Length is added from the body.
  net::Headers headers;
  std::string body;
  /// Waits this long before answering.
  std::chrono::milliseconds delay{0};
  /// Never answers; the connection is held until the client goes or the fake stops.
  bool hang = false;
  /// When set, the body is sent chunked in these pieces, one write each, `chunkGap` apart.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunkGap{0};
  /// With `chunks`: the body never ends; after the last piece the connection is held
  /// open, silent, until the client goes or the fake stops.
  bool holdOpen = false;
  /// Serves the request as the built-in order stream instead (headers checked, then
  /// answered 200 and kept open); every other field is ignored.
  bool asStream = false;
};

class FakePlatform {
 public:
  struct Options {
    std::string apiKey = "test-api-key";
    std::string businessId = "business-1";
    std::string email = "owner@example.com";
    std::string password = "secret";
    std::string token = "test-token";
    /// Whether the business already has a printer key (getPrinterApiKey answers 400 if not).
    bool keyExists = true;
    /// Port to listen on (127.0.0.1); 0 picks a free one.
    std::uint16_t port = 0;
  };

  /// Starts listening; throws std::runtime_error when the port cannot be bound.
  FakePlatform();
  explicit FakePlatform(Options options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  /// "http://127.0.0.1:<port>", without a trailing "/".
  std::string baseURL() const;
  std::uint16_t port() const;
  const std::string& apiKey() const;
  const std::string& businessId() const;
  const std::string& token() const;

  // ---- The order stream -----------------------------------------------------

  /// The next `count` stream requests are answered `status` with `body` (after their
  /// headers were checked and recorded), whatever their credentials.
  void failNextStreams(std::size_t count, int status, std::string body);
  /// While set, stream requests are read and recorded but never answered (a platform
  /// that accepts the connection and then says nothing).
  void setStreamHang(bool hang);
  /// Stream requests received so far, answered or not.
  std::size_t streamRequests() const;
  /// Streams answered 200 so far (open or since closed).
  std::size_t streamsAccepted() const;
  /// Streams answered 200 and not yet closed by either side.
  std::size_t openStreams() const;
  /// Waits until `count` streams have been answered 200 in total.
  bool waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until `count` stream requests have arrived in total.
  bool waitForStreamRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until no stream is open any more (the client went away or the fake closed it).
  bool waitForNoOpenStreams(std::chrono::milliseconds timeout) const;

  /// Writes `bytes` as they are, in one write, to every open stream.
  void sendRaw(std::string bytes);
  /// Writes each piece as its own write, `gap` apart, to every open stream: a line or an
  /// event split across network packets.
  void sendRawParts(std::vector<std::string> parts, std::chrono::milliseconds gap);
  /// Writes "event: <type>\n" (left out when `type` is empty), "data: <data>\n", "\n".
  void sendEvent(std::string_view type, std::string_view data);
  /// Sends the event wrapper {"type":<wrapperType>,"body":<bodyJson>} as an event of
  /// type "order".
  void sendOrderEvent(std::string_view wrapperType, std::string_view bodyJson);
  /// Ends every open stream cleanly (the last chunk), then closes the connection.
  void endStreams();
  /// Closes every open stream's connection abruptly, in the middle of the body.
  void dropStreams();

  // ---- Any other route ------------------------------------------------------

  using Handler = std::function<FakeResponse(const RecordedRequest&)>;
  /// Serves every request whose path (without query) is `path` with `handler`, in place
  /// of the built-in routes. Called on the fake's thread.
  void setHandler(std::string path, Handler handler);

  /// Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  /// The requests whose path is `path`.
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;

  // ---- Sign-in state --------------------------------------------------------

  /// Whether a printer key exists now (after generatePrinterApiKey it does).
  bool keyExists() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

/// An order JSON object with the given fields and a small fixed body of items and
/// restaurant data, as the platform sends it.
std::string makeOrderJson(std::string_view id, std::int64_t orderNum, std::string_view status,
                          std::string_view name = "", std::string_view kioskId = "");

}  // namespace brivex::test
