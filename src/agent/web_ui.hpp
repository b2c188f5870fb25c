#pragma once
// The management UI compiled into the executable at build time.
#include "http/file_tree.hpp"

namespace brivex::agent {

/// The embedded UI: its files are under "dist/".
const http::FileTree& embeddedWebFS();

}  // namespace brivex::agent
