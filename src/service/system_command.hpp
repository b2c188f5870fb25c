#pragma once
// Running a system tool (systemctl) and telling its failure in words.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace brivex::service {

/// Runs `program` (looked up in PATH unless it holds a "/") with `args` and waits for it;
/// standard input is empty, standard output and error are captured. An error when it
/// cannot be started ("<program> <args>: <cause>") or does not exit with status 0
/// ("<program> <args>: exit status N: <its output, trimmed>").
Result<void> runSystemCommand(const std::string& program, const std::vector<std::string>& args);

}  // namespace brivex::service
