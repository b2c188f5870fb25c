#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brivex::host {

/// The agent's command-line flags.
struct Options {
  std::int64_t port = 9700;
  std::string configDir;
  bool console = false;
  bool install = false;
  bool uninstall = false;
  bool version = false;
  /// Address the local API listens on; empty means loopback only.
  std::string listen;
};

/// What parsing the command line asks the process to do.
struct ParseOutcome {
  enum class Action { Run, Help, Error };
  Action action = Action::Run;
  Options options;
  /// For Help: the usage listing. For Error: the parser's error, then the usage listing.
  std::string message;
};

/// Parses the arguments after the program name. Flags take one or two dashes; a value
/// follows as the next argument or after "="; switches take only the "=" form; parsing
/// stops at the first argument that is not a flag.
ParseOutcome parseCommandLine(const std::vector<std::string>& args, const std::string& program);

/// The usage listing: each flag with its type, usage text and non-empty default.
std::string usage(const std::string& program);

}  // namespace brivex::host
