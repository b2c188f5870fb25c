/*
 * Stamps messages with local time and hands them as single lines to the current sink. The
 * printf-style functions format first, then call Logger::write, which takes the mutex, builds the
 * line and writes it. The setters for sink and clock take that same mutex.
 */
#include "common/logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "common/local_time.hpp"
#include "common/strings.hpp"

namespace brivex {

namespace {

class StderrSink final : public LogSink {
 public:
  void write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

struct LoggerState {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
  Logger::Clock clock;
};

LoggerState& state() {
  static LoggerState* s = new LoggerState();  // never destroyed: threads may log during exit
  return *s;
}

std::string timestamp(std::chrono::system_clock::time_point now) {
  // If the conversion fails, the zeroed tm prints as 1900/01/00 00:00:00, so the message is still
  // logged.
  std::tm local = localTime(now).value_or(std::tm{});
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

std::shared_ptr<LogSink> makeStderrSink() { return std::make_shared<StderrSink>(); }

void Logger::setSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(state().mutex);
  state().sink = sink ? std::move(sink) : makeStderrSink();
}

void Logger::setClock(Clock clock) {
  std::lock_guard lock(state().mutex);
  state().clock = std::move(clock);
}

void Logger::write(std::string_view message) {
  auto& s = state();
  // The mutex is held while the clock and the sink run and is not recursive, so neither may log or
  // call a setter.
  std::lock_guard lock(s.mutex);
  std::string line = timestamp(s.clock ? s.clock() : std::chrono::system_clock::now());
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  s.sink->write(line);
}

void logPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vstrprintf(format, args);
  va_end(args);
  Logger::write(message);
}

void logFatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vstrprintf(format, args);
  va_end(args);
  Logger::write(message);
  std::exit(1);
}

}  // namespace brivex
