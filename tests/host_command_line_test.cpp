/*
 * Checks how command-line arguments become Options, a help text or an error message. One table
 * drives parseCommandLine, and the action it returns decides what is compared: the parsed options
 * for Run, the first line and the attached usage text for Error, the whole message for Help. A
 * separate test fixes the wording of the usage text itself.
 */
#include <gtest/gtest.h>

#include "host/command_line.hpp"

namespace brivex::host {
namespace {

using Action = ParseOutcome::Action;

struct Case {
  std::vector<std::string> args;
  Action action;
  Options expected;
  std::string errorLine;  // first line of the message for errors
};

// Starts from the default Options, so a table row names just the fields its arguments change.
Options with(std::function<void(Options&)> f) {
  Options o;
  f(o);
  return o;
}

// Parsing ends at the first argument that is not a flag, or at "--", and ignores the rest without
// an error: after "stray", -console has no effect. A boolean takes a value only after "=", while
// -port also accepts the next argument. Numbers may be hexadecimal (0x10 is 16).
TEST(CommandLine, Table) {
  const std::vector<Case> cases = {
      {{}, Action::Run, Options{}, ""},
      {{"-port=8080"}, Action::Run, with([](Options& o) { o.port = 8080; }), ""},
      {{"--port", "8081"}, Action::Run, with([](Options& o) { o.port = 8081; }), ""},
      {{"-port", "0x10"}, Action::Run, with([](Options& o) { o.port = 16; }), ""},
      {{"-port=0"}, Action::Run, with([](Options& o) { o.port = 0; }), ""},
      {{"-config-dir", "/tmp/x y", "--console"},
       Action::Run,
       with([](Options& o) {
         o.configDir = "/tmp/x y";
         o.console = true;
       }),
       ""},
      {{"-console=false", "-version=1"}, Action::Run, with([](Options& o) { o.version = true; }), ""},
      {{"-console", "true"}, Action::Run, with([](Options& o) { o.console = true; }), ""},  // "true" ends parsing
      {{"stray", "-console"}, Action::Run, Options{}, ""},
      {{"-console", "--", "-port=1"}, Action::Run, with([](Options& o) { o.console = true; }), ""},
      {{"-install", "-uninstall", "-port=1", "-port=2"},
       Action::Run,
       with([](Options& o) {
         // The parser does not settle conflicts between flags: install and uninstall may both come
         // out set. A repeated flag keeps its last value, here port 2.
         o.install = true;
         o.uninstall = true;
         o.port = 2;
       }),
       ""},
      {{"-listen=0.0.0.0"}, Action::Run, with([](Options& o) { o.listen = "0.0.0.0"; }), ""},
      {{"-h"}, Action::Help, Options{}, ""},
      {{"--help"}, Action::Help, Options{}, ""},
      {{"-bogus"}, Action::Error, Options{}, "flag provided but not defined: -bogus"},
      {{"-port"}, Action::Error, Options{}, "flag needs an argument: -port"},
      {{"-port=abc"}, Action::Error, Options{}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=99999999999999999999"},
       Action::Error,
       Options{},
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-console=maybe"}, Action::Error, Options{}, "invalid boolean value \"maybe\" for -console: parse error"},
      {{"---port=1"}, Action::Error, Options{}, "bad flag syntax: ---port=1"},
      {{"-=x"}, Action::Error, Options{}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ParseOutcome out = parseCommandLine(c.args, "brivex-printer");
    ASSERT_EQ(out.action, c.action) << out.message;
    if (c.action == Action::Run) {
      // Options are compared field by field, so a new option needs its own line here or the table
      // will not notice a wrong value.
      EXPECT_EQ(out.options.port, c.expected.port);
      EXPECT_EQ(out.options.configDir, c.expected.configDir);
      EXPECT_EQ(out.options.console, c.expected.console);
      EXPECT_EQ(out.options.install, c.expected.install);
      EXPECT_EQ(out.options.uninstall, c.expected.uninstall);
      EXPECT_EQ(out.options.version, c.expected.version);
      EXPECT_EQ(out.options.listen, c.expected.listen);
    } else if (c.action == Action::Error) {
      // An error message carries the reason on its first line and the usage text after it.
      EXPECT_EQ(out.message.substr(0, out.message.find('\n')), c.errorLine);
      EXPECT_NE(out.message.find("Usage of brivex-printer:"), std::string::npos);
    } else {
      EXPECT_EQ(out.message, usage("brivex-printer"));
    }
  }
}

TEST(CommandLine, UsageListsEveryFlagWithTypeAndDefault) {
  // Flags are listed alphabetically, and booleans show no type. The default port is pinned as a
  // number only here, because the table above compares against Options{} and would follow a
  // changed default.
  EXPECT_EQ(usage("agent"),
            "Usage of agent:\n"
            "  -config-dir string\n"
            "    \tConfiguration directory (default: platform-specific)\n"
            "  -console\n"
            "    \tRun in console mode (not as service)\n"
            "  -install\n"
            "    \tInstall as Windows service\n"
            "  -listen string\n"
            "    \tAddress for the local API to listen on (default: loopback only)\n"
            "  -port int\n"
            "    \tHTTP server port (default 9700)\n"
            "  -uninstall\n"
            "    \tUninstall Windows service\n"
            "  -version\n"
            "    \tShow version information\n");
}

}  // namespace
}  // namespace brivex::host
