#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config_service.hpp"

namespace brivex::config {

// With ProgramData set (as on Windows) the directory is the same as there. Otherwise
// the service (root) keeps its state in /var/lib; a console run by a normal user keeps
// it in that user's configuration directory.
std::string GetDefaultConfigDir() {
  if (const char* programData = std::getenv("ProgramData"); programData != nullptr && *programData != '\0') {
    return (std::filesystem::path(programData) / "BrivexPrinter").string();
  }
  if (::geteuid() == 0) return "/var/lib/brivex-printer";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    return (std::filesystem::path(xdg) / "brivex-printer").string();
  }
  const char* home = std::getenv("HOME");
  std::string homeDir = home != nullptr && *home != '\0' ? home : "";
  if (homeDir.empty()) {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) homeDir = pw->pw_dir;
  }
  if (homeDir.empty()) return "/var/lib/brivex-printer";
  return (std::filesystem::path(homeDir) / ".config" / "brivex-printer").string();
}

}  // namespace brivex::config
