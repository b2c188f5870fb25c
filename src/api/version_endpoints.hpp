#pragma once
// GET /api/version and GET /api/update/check: what this agent is, and whether a newer
// release is out.
#include <chrono>
#include <string>
#include <string_view>

#include "api/routes.hpp"

namespace brivex::api {

/// The body of every /api/version reply for an agent of `version`.
std::string versionReplyBody(std::string_view version);

/// /api/version (quick, its reply built once) and /api/update/check (blocks on the
/// update server).
class VersionEndpoints : public EndpointGroup {
 public:
  /// `updateURL` is the address of the update manifest; `checkTimeout` limits the whole
  /// exchange with it.
  VersionEndpoints(std::string version, std::string updateURL, std::chrono::milliseconds checkTimeout);

  void addRoutes(Routes& routes) override;

 private:
  void version(Exchange& ex);
  void updateCheck(Exchange& ex);

  const std::string version_;
  const std::string updateURL_;
  const std::chrono::milliseconds checkTimeout_;
  /// The body of every /api/version reply.
  const std::string versionJson_;
};

}  // namespace brivex::api
