#pragma once
// Shared pieces of the fuzz targets: a failed property stops the run with a message
// (libFuzzer then saves the input), the log is silenced, and the ESC/POS reader that
// checks a rendered job for bytes that could act as printer commands.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/logger.hpp"

namespace brivex::fuzz {

/// Stops the run when `ok` is false, naming the property that failed.
inline void check(bool ok, const char* property) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

/// Sends the process-wide log nowhere: the targets log on every input.
inline void silenceLog() {
  struct NullSink : LogSink {
    void write(std::string_view) override {}
  };
  Logger::setSink(std::make_shared<NullSink>());
}

/// True for a byte that a receipt printer reads as a command or part of one: C0
/// controls but the line feed, and DEL.
inline bool isCommandByte(unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; }

/// True when `text`, meant to be printed as it is, holds a control character other
/// than the line feed: a C0 control, DEL, or a C1 control in UTF-8 (C2 80..C2 9F).
inline bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (isCommandByte(c)) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

/// Reads a rendered job as a printer would and returns the offset of the first byte
/// that is neither printable text, a line feed, nor part of one of the commands the
/// renderer issues (ESC @, ESC a n, ESC E n, GS ! n, GS B n, GS V m); npos when none.
/// A C1 control in UTF-8 counts as a stray control too.
inline std::size_t strayControlAt(std::string_view job) {
  for (std::size_t i = 0; i < job.size(); ++i) {
    auto c = static_cast<unsigned char>(job[i]);
    if (c == 0x1B || c == 0x1D) {
      if (i + 1 >= job.size()) return i;
      char op = job[i + 1];
      bool known = c == 0x1B ? (op == '@' || op == 'a' || op == 'E') : (op == '!' || op == 'B' || op == 'V');
      if (!known) return i;
      if (op == '@') {
        i += 1;
        continue;
      }
      if (i + 2 >= job.size()) return i;
      i += 2;  // the command's one argument byte
      continue;
    }
    if (isCommandByte(c)) return i;
    if (c == 0xC2 && i + 1 < job.size()) {
      auto next = static_cast<unsigned char>(job[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace brivex::fuzz
