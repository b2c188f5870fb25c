/*
 * Keeps a file tree in memory as a map of files by full path and a set of directory paths. The
 * constructor derives the directories from the file paths, look-ups and listings search both
 * containers, and a subtree is made by passing shortened paths back to the constructor.
 */
#include "http/file_tree.hpp"

namespace brivex::http {

FileTree::FileTree(std::vector<EmbeddedFile> files) {
  for (const auto& f : files) {
    std::string path(f.path);
    // For "dist/assets/app.js" this adds "dist" and "dist/assets"; a file at the top adds nothing.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      directories_.insert(path.substr(0, slash));
    }
    // Of two files with the same path, emplace keeps the first.
    auto [it, inserted] = files_.emplace(path, f);
    // The map owns the key; point the entry's path at it so views stay valid in copies.
    it->second.path = it->first;
    (void)inserted;
  }
}

bool FileTree::ValidPath(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    std::string_view element =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A leading, trailing or doubled slash shows up as an empty element, so "a/" fails on its
    // second pass.
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<FileTree::Entry> FileTree::Stat(std::string_view name) const {
  if (!ValidPath(name)) return std::nullopt;
  if (name == ".") return Entry{true, nullptr};
  if (auto it = files_.find(name); it != files_.end()) return Entry{false, &it->second};
  if (directories_.contains(name)) return Entry{true, nullptr};
  return std::nullopt;
}

std::vector<std::string> FileTree::ReadDir(std::string_view dir) const {
  std::string prefix = dir == "." ? std::string() : std::string(dir) + "/";
  std::set<std::string> names;
  auto add = [&](const std::string& path, bool isDir) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return;
    std::string rest = path.substr(prefix.size());
    // Deeper paths are dropped: for "dist", the file "dist/assets/app.js" leaves "assets/app.js",
    // while the directory "dist/assets" is listed as "assets/".
    if (rest.find('/') != std::string::npos) return;
    names.insert(isDir ? rest + "/" : rest);
  };
  for (const auto& [path, file] : files_) add(path, false);
  for (const auto& path : directories_) add(path, true);
  return {names.begin(), names.end()};
}

Result<FileTree> FileTree::Sub(std::string_view dir) const {
  if (!ValidPath(dir) || (dir != "." && !directories_.contains(dir))) {
    return fail(Error("open " + std::string(dir) + ": file does not exist",
                      std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  if (dir == ".") return *this;
  std::string prefix = std::string(dir) + "/";
  std::vector<EmbeddedFile> below;
  for (const auto& [path, file] : files_) {
    if (path.starts_with(prefix)) {
      EmbeddedFile f = file;
      // This view into the current tree's key only has to last until the constructor copies it.
      f.path = std::string_view(path).substr(prefix.size());
      below.push_back(f);
    }
  }
  return FileTree(std::move(below));
}

}  // namespace brivex::http
