#include "host/file_limit.hpp"

namespace brivex::host {

// Windows has no per-process descriptor limit that sockets count against.
std::size_t raiseOpenFileLimit() { return 0; }

}  // namespace brivex::host
