#pragma once
// Whether a newer release of the agent exists, from the manifest on the update server.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace brivex::api {

/// Major, minor and patch of a version text.
struct VersionNumber {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  auto operator<=>(const VersionNumber&) const = default;
};

/// The three leading numbers of "2.3.0-rc1+build": the text is cut at its first "-",
/// then must start with three dot-separated digit runs (else 0.0.0); a run too long
/// for 64 bits counts as 0; anything after the third number is ignored.
VersionNumber parseVersion(std::string_view version);

/// Whether `latest` names a later release than `current`. A leading "v" is ignored on
/// both; a "dev" build never sees an update; "-dirty" builds compare as their base.
bool isNewerVersion(std::string_view latest, std::string_view current);

/// The update manifest (version.json).
struct UpdateManifest {
  std::string Version;
  std::string DownloadURL;
  std::string ReleaseDate;
  std::string ChangeLog;

  template <class V>
  void describe(V& v) {
    v("version", Version);
    v("downloadUrl", DownloadURL);
    v("releaseDate", ReleaseDate);
    v("changeLog", ChangeLog);
  }
};

/// The reply when the manifest was read (keys in alphabetical order).
struct UpdateInfo {
  std::string ChangeLog;
  std::string CurrentVersion;
  std::string DownloadURL;
  std::string LatestVersion;
  std::string ReleaseDate;
  bool UpdateAvailable = false;

  template <class V>
  void describe(V& v) {
    v("changeLog", ChangeLog);
    v("currentVersion", CurrentVersion);
    v("downloadUrl", DownloadURL);
    v("latestVersion", LatestVersion);
    v("releaseDate", ReleaseDate);
    v("updateAvailable", UpdateAvailable);
  }
};

/// The reply when the check failed.
struct UpdateCheckFailure {
  std::string CurrentVersion;
  std::string Error;
  bool UpdateAvailable = false;

  template <class V>
  void describe(V& v) {
    v("currentVersion", CurrentVersion);
    v("error", Error);
    v("updateAvailable", UpdateAvailable);
  }
};

/// Fetches the manifest at `url` (whole exchange limited to `timeout`), compares it
/// with `currentVersion`, logs the outcome and returns the reply body's JSON text
/// (without line feed).
std::string checkForUpdate(const std::string& url, const std::string& currentVersion,
                           std::chrono::milliseconds timeout);

}  // namespace brivex::api
