/*
 * Turns the argument list into a ParseOutcome, driven by the kFlags table. parseCommandLine splits
 * each argument into a name and an optional value, looks the name up, and converts the value by
 * the flag's kind: parseBool for switches, parseInt for numbers, text as it stands. The first
 * error or a help request ends the parse at once, with the listing that usage builds from the same
 * table. A flag needs both a table entry and an assignment in parseCommandLine.
 */
#include "host/command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "common/strings.hpp"

namespace brivex::host {

namespace {

enum class Kind { Int, Text, Switch };

struct FlagDef {
  const char* name;
  Kind kind;
  const char* usage;
  // Display only: the value in force comes from Options, so the 9700 of "port" stands in both
  // places and must change in both.
  const char* defaultText;  // shown in the usage listing when non-empty
};

// Sorted by name, as the usage listing shows them.
constexpr FlagDef kFlags[] = {
    {"config-dir", Kind::Text, "Configuration directory (default: platform-specific)", ""},
    {"console", Kind::Switch, "Run in console mode (not as service)", ""},
    {"install", Kind::Switch, "Install as Windows service", ""},
    {"listen", Kind::Text, "Address for the local API to listen on (default: loopback only)", ""},
    {"port", Kind::Int, "HTTP server port", "9700"},
    {"uninstall", Kind::Switch, "Uninstall Windows service", ""},
    {"version", Kind::Switch, "Show version information", ""},
};

const FlagDef* findFlag(std::string_view name) {
  for (const auto& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::optional<bool> parseBool(std::string_view s) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(yes), std::end(yes), s) != std::end(yes)) return true;
  if (std::find(std::begin(no), std::end(no), s) != std::end(no)) return false;
  return std::nullopt;
}

// A signed integer with an optional base prefix (0x, 0o, 0b, or a leading 0 for octal).
// Returns the error text ("parse error" or "value out of range") on failure.
std::optional<std::string> parseInt(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The size checks ask for at least one character after a prefix: "0x" alone falls through to the
  // octal branch, where "x" is a parse error, while "0" alone stays decimal.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return "parse error";
  unsigned long long value = 0;
  // The negative range reaches one further: -9223372036854775808 is valid, +9223372036854775808 is
  // not.
  const unsigned long long limit = negative
                                       ? static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  bool overflow = false;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return "parse error";
    }
    if (digit >= base) return "parse error";
    // Tests before multiplying, so value never wraps. With the positive limit 9223372036854775807,
    // base 10 and value 922337203685477580, a next digit 7 passes and an 8 overflows. Scanning
    // goes on after an overflow, because a bad character later on is reported as a parse error
    // instead.
    if (value > (limit - static_cast<unsigned long long>(digit)) / static_cast<unsigned long long>(base)) {
      overflow = true;
      value = limit;
    } else if (!overflow) {
      value = value * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(digit);
    }
  }
  if (overflow) return "value out of range";
  // Subtracting while unsigned avoids negating the smallest integer, which has no positive
  // counterpart: 2^63 stays 2^63 and converts to the minimum.
  out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return std::nullopt;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string usage(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& f : kFlags) {
    std::string line = std::string("  -") + f.name;
    if (f.kind == Kind::Int) line += " int";
    if (f.kind == Kind::Text) line += " string";
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f.usage;
    if (*f.defaultText != '\0') {
      line += std::string(" (default ") + (f.kind == Kind::Text ? quote(f.defaultText) : f.defaultText) + ")";
    }
    out += line + "\n";
  }
  return out;
}

ParseOutcome parseCommandLine(const std::vector<std::string>& args, const std::string& program) {
  ParseOutcome outcome;
  Options& o = outcome.options;
  auto failWith = [&](const std::string& message) {
    outcome.action = ParseOutcome::Action::Error;
    outcome.message = message + "\n" + usage(program);
    return outcome;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + arg);

    std::optional<std::string> value;
    // Splits at the first "=", so "-listen=a=b" gives the value "a=b", and "-listen=" gives an
    // empty value that does not draw on the next argument.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const FlagDef* flag = findFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") {
        outcome.action = ParseOutcome::Action::Help;
        outcome.message = usage(program);
        return outcome;
      }
      return failWith("flag provided but not defined: -" + name);
    }

    if (flag->kind == Kind::Switch) {
      bool on = true;
      // The next argument is never taken as a switch's value: in "-console false" the word "false"
      // ends the parse with console on.
      if (value) {
        auto parsed = parseBool(*value);
        if (!parsed) return failWith("invalid boolean value " + quote(*value) + " for -" + name + ": parse error");
        on = *parsed;
      }
      if (name == "console") o.console = on;
      if (name == "install") o.install = on;
      if (name == "uninstall") o.uninstall = on;
      if (name == "version") o.version = on;
      continue;
    }

    if (!value) {
      if (i + 1 >= args.size()) return failWith("flag needs an argument: -" + name);
      // Takes the next argument even when it starts with a dash, and steps i past it so the loop
      // does not read it as a flag.
      value = args[++i];
    }
    if (flag->kind == Kind::Int) {
      std::int64_t n = 0;
      if (auto err = parseInt(*value, n)) {
        return failWith("invalid value " + quote(*value) + " for flag -" + name + ": " + *err);
      }
      o.port = n;
    } else if (name == "config-dir") {
      o.configDir = *value;
    } else {
      // Every other text flag lands here, so a new one needs its own branch, just as a second Int
      // flag would above.
      o.listen = *value;
    }
  }
  return outcome;
}

}  // namespace brivex::host
