/*
 * Turns a descriptor limit into a connection cap: 1024 gives at most 512, and 1 still gives 1.
 */
#include "host/file_limit.hpp"

#include <algorithm>

namespace brivex::host {

std::size_t connectionCapFor(std::size_t fileLimit, std::size_t wanted) {
  if (fileLimit == 0) return wanted;
  return std::max<std::size_t>(1, std::min(wanted, fileLimit / 2));
}

}  // namespace brivex::host
