#pragma once
// A throw-away directory for tests that write files.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace brivex::test {

/// A fresh, empty directory under the system's temporary directory, named
/// "<prefix><random>"; removed with all its content when destroyed.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "brivex-test-") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory itself.
  const std::filesystem::path& dir() const { return path_; }
  /// The directory as text.
  std::string path() const { return path_.string(); }
  /// The path of `name` inside the directory (not created).
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace brivex::test
