#pragma once
// Route table of the HTTP engine: exact and prefix patterns, longest match, redirects
// to the cleaned path.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.hpp"

namespace brivex::http {

/// Maps request paths to handlers. A pattern ending in "/" matches that path and every
/// path below it; any other pattern matches only itself; the longest match wins.
template <class Handler>
class Router {
 public:
  /// What the router decided for one path.
  struct Match {
    /// The handler, or null when the request is redirected or nothing matches.
    const Handler* handler = nullptr;
    /// The pattern that matched.
    std::string pattern;
    /// When set, answer 301 to this (decoded) path instead.
    std::optional<std::string> redirectPath;
  };

  void Handle(std::string pattern, Handler handler) {
    routes_.insert_or_assign(std::move(pattern), std::move(handler));
  }

  /// Decides for the decoded request `path`: unclean paths are redirected to their
  /// cleaned form; a path whose slash-terminated form is a prefix pattern (and which is
  /// not a pattern itself) is redirected to that form; otherwise the longest match.
  Match Find(const std::string& path) const {
    Match m;
    std::string clean = cleanPath(path);
    if (!routes_.contains(clean) && routes_.contains(clean + "/")) {
      m.redirectPath = clean + "/";
      return m;
    }
    if (clean != path) {
      m.redirectPath = std::move(clean);
      return m;
    }
    if (auto it = routes_.find(path); it != routes_.end()) {
      m.handler = &it->second;
      m.pattern = it->first;
      return m;
    }
    std::size_t best = 0;
    for (const auto& [pattern, handler] : routes_) {
      if (pattern.ends_with('/') && path.starts_with(pattern) && pattern.size() > best) {
        best = pattern.size();
        m.handler = &handler;
        m.pattern = pattern;
      }
    }
    return m;
  }

 private:
  std::map<std::string, Handler> routes_;
};

}  // namespace brivex::http
