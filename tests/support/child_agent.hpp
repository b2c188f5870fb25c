#pragma once
// The agent executable as a child process, as the tests that need the real process use
// it (signals, exit statuses, a kill -9 and a restart, the directory lock):
//
//   test::ChildAgent agent(test::agentBinary(), {"-config-dir=" + dir});
//   ASSERT_NE(agent.port, 0) << agent.child->stderrSoFar();
//   httpDo(agent.port, "GET", "/api/version");
//
// It runs with -console and -port=0 unless the arguments say otherwise; the port it
// listens on is read from its line "HTTP server listening on http://<host>:<port>".

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace brivex::test {

/// The port in the agent's "HTTP server listening on http://<host>:<port>" line; 0 for
/// any other line.
inline std::uint16_t listeningPort(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("HTTP server listening on http://.*:(\\d+)"))) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

struct ChildAgent {
  struct Options {
    /// Appended to "-console -port=0"; a "-port=N" here takes the place of the 0.
    std::vector<std::string> args;
    /// Added to the child's environment ("NAME=value").
    std::vector<std::string> env;
    /// Waits for the listening line (up to 20 s); otherwise the constructor returns at once.
    bool waitListening = true;
  };

  ChildAgent(const std::string& binary, Options options) {
    std::vector<std::string> args = {"-console"};
    bool portGiven = false;
    for (const auto& a : options.args) portGiven = portGiven || a.rfind("-port=", 0) == 0;
    if (!portGiven) args.push_back("-port=0");
    args.insert(args.end(), options.args.begin(), options.args.end());
    child = std::make_unique<ChildProcess>(binary, args, options.env);
    if (!options.waitListening) return;
    if (auto line = child->waitForStderrLine("HTTP server listening on http://", std::chrono::seconds(20))) {
      port = listeningPort(*line);
    }
  }

  std::unique_ptr<ChildProcess> child;
  std::uint16_t port = 0;
};

}  // namespace brivex::test
