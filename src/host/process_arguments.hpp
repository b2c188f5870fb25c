#pragma once
// The process's command line as the agent keeps text: UTF-8.
#include <string>
#include <vector>

namespace brivex::host {

/// The program name followed by the arguments, in UTF-8. On Windows they are read from
/// the UTF-16 command line (`argv` there is in the ANSI code page and loses every
/// character outside it); elsewhere they are `argv` as given.
std::vector<std::string> processArguments(int argc, char** argv);

}  // namespace brivex::host
