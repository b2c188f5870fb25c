/*
 * Fetches the update manifest, compares its version with the running one and returns the result as
 * JSON. Failures are logged and become a JSON body too, so callers get text to send in either
 * case. Versions compare as three numbers, not as text.
 */
#include "api/update_check.hpp"

#include "api/json_body.hpp"
#include "common/logger.hpp"
#include "net/http_client.hpp"

namespace brivex::api {

namespace {

// A run of ASCII digits at the start of `s`; advances `s` past it.
std::optional<std::int64_t> digitRun(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  // No digits is an error for the caller, unlike a run that is too long, which yields 0.
  if (n == 0) return std::nullopt;
  std::int64_t value = 0;
  bool overflow = false;
  for (std::size_t i = 0; i < n; ++i) {
    int digit = s[i] - '0';
    // Tests before multiplying, so the signed value cannot overflow: at 922337203685477580 a next
    // digit of 7 still fits, while 8 does not.
    if (value > (INT64_MAX - digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 + digit;
  }
  // The whole run is consumed even after an overflow, so parsing goes on at the dot:
  // "99999999999999999999.1.2" reads as 0.1.2.
  s.remove_prefix(n);
  return overflow ? 0 : value;
}

std::string_view stripV(std::string_view s) { return s.starts_with('v') ? s.substr(1) : s; }

}  // namespace

VersionNumber parseVersion(std::string_view version) {
  // Without a "-", find gives npos and the whole text is kept. A pre-release therefore equals its
  // release: "2.3.0-rc1" is 2.3.0.
  version = version.substr(0, version.find('-'));
  std::string_view rest = version;
  auto major = digitRun(rest);
  if (!major || !rest.starts_with('.')) return {};
  rest.remove_prefix(1);
  auto minor = digitRun(rest);
  if (!minor || !rest.starts_with('.')) return {};
  rest.remove_prefix(1);
  auto patch = digitRun(rest);
  if (!patch) return {};
  return {*major, *minor, *patch};
}

bool isNewerVersion(std::string_view latest, std::string_view current) {
  latest = stripV(latest);
  current = stripV(current);
  if (current == "dev") return false;
  current = current.substr(0, current.find("-dirty"));
  // Compares major, then minor, then patch, so 2.10.0 is later than 2.9.3. An unreadable latest
  // version is 0.0.0 and never counts as newer.
  return parseVersion(latest) > parseVersion(current);
}

std::string checkForUpdate(const std::string& url, const std::string& currentVersion,
                           std::chrono::milliseconds timeout) {
  auto failure = [&](const char* error) { return json::marshal(UpdateCheckFailure{currentVersion, error, false}); };

  net::HttpClient client(net::ClientOptions{timeout, true});
  net::Request request;
  request.method = "GET";
  request.url = url;
  // The manifest is tiny; a larger answer is not a manifest.
  auto response = client.Do(request, {}, 1024 * 1024);
  if (!response) {
    logPrintf("Failed to check for updates: %s", response.error().message().c_str());
    return failure("Failed to check for updates");
  }
  if (response->status != 200) {
    logPrintf("Update check failed: server returned status %d", response->status);
    return failure("Update server unavailable");
  }
  auto manifest = decodeFirstValue<UpdateManifest>(response->body);
  if (!manifest) {
    logPrintf("Failed to parse version info: %s", manifest.error().message().c_str());
    return failure("Invalid version info");
  }
  bool available = isNewerVersion(manifest->Version, currentVersion);
  logPrintf("Latest version: %s", manifest->Version.c_str());
  logPrintf("Current version: %s", currentVersion.c_str());
  logPrintf("Update available: %s", available ? "true" : "false");
  return json::marshal(UpdateInfo{manifest->ChangeLog, currentVersion, manifest->DownloadURL, manifest->Version,
                                  manifest->ReleaseDate, available});
}

}  // namespace brivex::api
