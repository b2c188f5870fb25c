#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/printf_format.hpp"

namespace brivex {

/// Where log lines go. `write` receives one whole line, line feed included, and is
/// called under the logger's lock, so a sink never sees two lines interleaved.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(std::string_view line) = 0;
};

/// The process-wide logger: "YYYY/MM/DD HH:MM:SS message\n" in local time, one
/// whole line per message, safe from any thread. Writes to standard error until
/// another sink is set.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// Replaces the sink; null restores standard error.
  static void setSink(std::shared_ptr<LogSink> sink);
  /// Replaces the clock used for time stamps (tests); null restores the system clock.
  static void setClock(Clock clock);

  /// Writes one message; a line feed is added unless the message ends with one.
  static void write(std::string_view message);
};

/// printf-style log line through the process-wide logger.
void logPrintf(const char* format, ...) BRIVEX_PRINTF_FORMAT(1, 2);

/// Logs the message, then ends the process with status 1.
[[noreturn]] void logFatalf(const char* format, ...) BRIVEX_PRINTF_FORMAT(1, 2);

/// A sink that writes to standard error.
std::shared_ptr<LogSink> makeStderrSink();

}  // namespace brivex
