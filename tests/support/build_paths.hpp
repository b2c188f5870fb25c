#pragma once
// Where this build's sources, build tree and agent executable are. The values live in one
// small file generated into the build tree, so no other test object carries a path of
// this checkout and a clone elsewhere compiles to the same objects (and the same cache).

#include <string>

namespace brivex::test {

/// The checkout's top folder.
const std::string& sourceDir();
/// The top folder of the build tree these tests were built in.
const std::string& binaryDir();
/// The agent executable of this build tree (built before any test that runs it).
const std::string& agentBinary();

}  // namespace brivex::test
