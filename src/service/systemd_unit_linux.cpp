#include <cstdlib>

#include "service/systemd_unit.hpp"
#include "service/systemd_unit_template.hpp"

namespace brivex::service {

namespace {

std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The program word of ExecStart=. systemd replaces "%" specifiers on the whole line and
// then splits it into words, so a path with blanks is put in double quotes and every
// "%" is doubled; the program word is not subject to "$" substitution. systemd refuses
// a program name with control characters, quotes or backslashes whatever the quoting,
// so such a path is refused here rather than written into a unit that cannot start.
Result<std::string> execWord(const std::string& path) {
  bool quote = false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') {
      return fail("executable path \"" + path +
                  "\" holds characters systemd does not take in a program name (control characters, quotes, "
                  "backslashes)");
    }
    if (c == ' ' || c == ';') quote = true;
  }
  std::string word = quote ? "\"" : "";
  for (char c : path) {
    if (c == '%') word += '%';
    word += c;
  }
  if (quote) word += '"';
  return word;
}

void replaceOnce(std::string& text, std::string_view placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

SystemdSettings SystemdSettings::fromEnvironment() {
  return SystemdSettings{environmentOr("BRIVEX_SYSTEMD_UNIT_DIR", "/etc/systemd/system"),
                         environmentOr("BRIVEX_SYSTEMCTL", "systemctl")};
}

Result<std::string> systemdUnit(const std::string& executablePath) {
  auto exec = execWord(executablePath);
  if (!exec) return fail(exec.error());
  // The template (brivex-printer.service.in, shared with the Debian package's unit):
  // restarts mirror the Windows recovery actions as far as systemd 252 (Debian 12)
  // goes: it has one fixed RestartSec= (the first action's 10 s); growing delays
  // (RestartSteps=, RestartMaxDelaySec=) only came with systemd 254, and 252 logs them
  // as unknown keys. StartLimitIntervalSec=0: like the Windows actions, never give up.
  // The ordering after the network and CUPS takes the place of the Windows start-up wait.
  std::string unit = kSystemdUnitTemplate;
  replaceOnce(unit, "@ORIGIN@", "Installed by " + executablePath + " -install; removed by -uninstall.");
  replaceOnce(unit, "@EXEC_START@", *exec);
  return unit;
}

}  // namespace brivex::service
