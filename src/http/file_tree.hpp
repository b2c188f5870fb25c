#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace brivex::http {

/// One file of an embedded tree. The views point at storage that outlives the tree
/// (the executable's data, or a test's strings).
struct EmbeddedFile {
  /// Slash-separated path from the tree's top, e.g. "dist/assets/app.js".
  std::string_view path;
  std::string_view data;
  /// The same bytes gzip-compressed, or empty when no compressed variant is kept.
  std::string_view gzip;
  /// A strong validator of `data` (hex digits), unique per content.
  std::string_view tag;
};

/// A read-only tree of files held in memory. Directories exist implicitly: every
/// proper prefix of a file's path is one. Copies are cheap enough for start-up use.
class FileTree {
 public:
  FileTree() = default;
  explicit FileTree(std::vector<EmbeddedFile> files);

  /// A stat-like look-up result.
  struct Entry {
    bool isDirectory = false;
    /// The file, for files; null for directories.
    const EmbeddedFile* file = nullptr;
  };

  /// Whether `name` is a valid name inside a tree: "." (the top), or slash-separated
  /// elements that are neither empty, "." nor "..", without a leading or trailing slash.
  static bool ValidPath(std::string_view name);

  /// The entry at `name`, or none when `name` is invalid or absent.
  std::optional<Entry> Stat(std::string_view name) const;

  /// The names directly inside directory `dir` ("." for the top), sorted; directories
  /// carry a trailing "/".
  std::vector<std::string> ReadDir(std::string_view dir) const;

  /// The tree below directory `dir`, its paths relative to `dir`.
  /// Error: "open <dir>: file does not exist" when there is no such directory.
  Result<FileTree> Sub(std::string_view dir) const;

  bool empty() const { return files_.empty(); }
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, EmbeddedFile, std::less<>> files_;
  std::set<std::string, std::less<>> directories_;
};

}  // namespace brivex::http
