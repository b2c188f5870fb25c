#pragma once
// The HTTP client's contract as one table, the same for every backend: requests in ->
// refused with an error text, or sent with a target and headers; answer heads in ->
// status and headers out. Plain data and checks without a test framework, so that the
// Linux tests (net_http_contract_test) and a Windows console program run under Wine
// (tests/windows/http_contract_runner.cpp) hold the same table against their backend.
//
// In URLs and error texts "{base}" stands for "http://127.0.0.1:<port>" and "{port}" for
// the port of the loopback server the cases are sent to.
#include <cstdint>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace brivex::test::http_contract {

/// One request and what the contract makes of it.
struct RequestCase {
  std::string name{};
  std::string method = "GET";
  std::string url{};
  net::Headers headers{};
  std::string body{};
  /// The whole error text of a refused request; empty when the request goes out.
  std::string error{};
  /// For a request that goes out: where to and what it carries.
  bool secure = false;
  std::string host = "127.0.0.1";
  std::string port = "{port}";
  std::string target{};
  /// The caller's headers that are sent, in order.
  net::Headers sent{};
  /// False for a request that goes out but not to the loopback server (another host, TLS):
  /// it is held against `prepareRequest` only.
  bool wire = true;
};

/// One answer's head and how it reads.
struct HeaderBlockCase {
  std::string name{};
  std::string block{};
  int status = 0;
  net::Headers headers{};
  /// True when the loopback server also sends it through the backend, whose HTTP stack
  /// then reads it first (the cases only a lenient reader takes are held against
  /// `parseHeaderBlock` only).
  bool wire = false;
};

const std::vector<RequestCase>& requestCases();
const std::vector<HeaderBlockCase>& headerBlockCases();

/// Every request case against `net::prepareRequest`, its URLs pointing at `port`. One
/// line per mismatch; empty when the table holds.
std::vector<std::string> checkPrepare(const std::vector<RequestCase>& cases = requestCases(),
                                      std::uint16_t port = 8080);

/// Every header block against `net::parseHeaderBlock`.
std::vector<std::string> checkParse(const std::vector<HeaderBlockCase>& cases = headerBlockCases());

/// The table through the real backend (`net::HttpClient::Open`) and a loopback server run
/// here: a refused request fails with its text and nothing reaches the server; a request
/// that goes out arrives with its method, target, headers and body, and without the
/// caller's framing headers; a header block sent as the answer comes back parsed.
std::vector<std::string> checkBackend(const std::vector<RequestCase>& requests = requestCases(),
                                      const std::vector<HeaderBlockCase>& blocks = headerBlockCases());

/// "http contract: <r> request cases, <h> header blocks", the line a runner ends with
/// when every case held.
std::string summary();

}  // namespace brivex::test::http_contract
