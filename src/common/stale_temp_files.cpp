/*
 * Deletes the temporary files left in one directory for the given target names and returns how
 * many went. Errors don't throw: they end the listing or leave the entry in place.
 */
#include <filesystem>
#include <system_error>

#include "common/file_util.hpp"
#include "common/path_text.hpp"

namespace brivex {

// writeFileAtomic names its temporary file ".<target>.tmp-<unique part>" in the target's
// own directory, on every system.
std::size_t removeStaleTempFiles(const std::string& dir, const std::vector<std::string>& names) {
  using Native = std::filesystem::path::string_type;
  std::vector<Native> prefixes;
  for (const auto& name : names) prefixes.push_back(pathFromUtf8("." + name + ".tmp-").native());
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(pathFromUtf8(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    const Native file = entry.path().filename().native();
    for (const auto& prefix : prefixes) {
      // The size test requires a unique part after the prefix: for target "a.json",
      // ".a.json.tmp-1" matches but ".a.json.tmp-" does not.
      if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
      std::error_code removeError;
      if (entry.is_regular_file(removeError) && std::filesystem::remove(entry.path(), removeError)) ++removed;
      break;
    }
  }
  return removed;
}

}  // namespace brivex
