#pragma once
// The process's limit of open files (sockets count as files).
#include <cstddef>

namespace brivex::host {

/// Raises the soft limit of open file descriptors to the hard limit, which the process
/// may do without privileges, so that many connections and a network scan cannot
/// starve printing. The limit in effect afterwards; 0 where the system has none or it
/// cannot be read.
std::size_t raiseOpenFileLimit();

/// The connection cap of the local server for a descriptor limit of `fileLimit` (0:
/// none): `wanted`, but never more than half the limit, so printing, the order stream
/// and scans always find descriptors.
std::size_t connectionCapFor(std::size_t fileLimit, std::size_t wanted);

}  // namespace brivex::host
