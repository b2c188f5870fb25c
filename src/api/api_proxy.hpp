#pragma once
// The pass-through: requests under /restaurants/ relayed to the platform API and its
// answers relayed back, so the UI can sign in from its own origin.
#include <chrono>
#include <cstddef>
#include <string>

#include "api/routes.hpp"

namespace brivex::api {

/// /restaurants/ and everything below it, any method; the request body is streamed.
class ApiProxy : public EndpointGroup {
 public:
  /// `baseURL` is used as given (a trailing slash stays); `timeout` limits each relayed
  /// exchange, `maxReply` the platform answer held in memory.
  ApiProxy(std::string baseURL, std::chrono::milliseconds timeout, std::size_t maxReply)
      : baseURL_(std::move(baseURL)), timeout_(timeout), maxReply_(maxReply) {}

  void addRoutes(Routes& routes) override;

  /// Whether requests for this decoded path stream their body to the pass-through.
  static bool streamsBody(std::string_view path) { return path.starts_with("/restaurants/"); }

 private:
  void relay(Exchange& ex);

  const std::string baseURL_;
  const std::chrono::milliseconds timeout_;
  const std::size_t maxReply_;
};

}  // namespace brivex::api
