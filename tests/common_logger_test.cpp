/*
 * Checks the logger's line format and a writer that rotates its log file. Logger tests swap in a
 * sink that keeps lines in memory and, where time matters, a fixed clock; the writer tests use a
 * temporary directory and a clock the test moves by hand. Clean-up of old backups runs apart from
 * Write, so tests that look for its effects call waitForCleanup first. A replaced readdir with
 * three shared atomics lets one test make that clean-up meet a read error.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/logger.hpp"
#include "common/rotating_file_writer.hpp"
#include "support/temp_dir.hpp"

// Directory reads that fail on demand. This executable's readdir stands in front of the C
// library's (the standard library's directory iteration calls it), so the writer's
// clean-up meets a read error the way a failing disk would hand it one.
namespace {
std::atomic<bool> failReaddirAfterAnEntry{false};
// Set once a real name has been handed out and cleared only by the test, so the forced failure
// strikes in mid-listing and not on the first read.
std::atomic<bool> readdirReturnedAnEntry{false};
std::atomic<int> readdirFailures{0};
}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
  using Real = struct dirent* (*)(DIR*);
  // RTLD_NEXT looks past this executable to the next readdir in load order; a plain lookup could
  // find this function again and recurse. The static keeps the lookup to one.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  if (failReaddirAfterAnEntry.load() && readdirReturnedAnEntry.load()) {
    readdirFailures.fetch_add(1);
    // readdir returns null at the end of a directory too; only a non-zero errno tells the caller
    // that it failed.
    errno = EIO;
    return nullptr;
  }
  struct dirent* entry = real(dir);
  if (entry != nullptr && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
    readdirReturnedAnEntry.store(true);
  }
  return entry;
}

namespace brivex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class CaptureSink : public LogSink {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CaptureSink>();
    Logger::setSink(sink_);
  }
  void TearDown() override {
    // Sink and clock are set through static calls and would otherwise carry over into the next
    // test.
    Logger::setSink(nullptr);
    Logger::setClock(nullptr);
  }
  std::shared_ptr<CaptureSink> sink_;
};

TEST_F(LoggerTest, LineFormatInLocalTime) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 2026-01-19T22:07:45Z is 23:07:45 in Berlin (CET, UTC+1).
  Logger::setClock([] { return system_clock::from_time_t(1768860465); });
  logPrintf("Printed %d jobs on %s", 3, "Kitchen");
  Logger::write("Already terminated\n");
  Logger::write("");
  ::unsetenv("TZ");
  ::tzset();
  ASSERT_EQ(sink_->lines.size(), 3u);
  EXPECT_EQ(sink_->lines[0], "2026/01/19 23:07:45 Printed 3 jobs on Kitchen\n");
  EXPECT_EQ(sink_->lines[1], "2026/01/19 23:07:45 Already terminated\n");
  // An empty message still gives a full line: time, space and newline. The message before it,
  // which ended in a newline, did not get a second one.
  EXPECT_EQ(sink_->lines[2], "2026/01/19 23:07:45 \n");
}

TEST_F(LoggerTest, WholeLinesFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logPrintf("thread %d line %d %s", t, i, std::string(50, 'x').c_str());
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads of 200 lines give 1600; the pattern then fails on a line that another thread broke
  // into.
  ASSERT_EQ(sink_->lines.size(), 1600u);
  std::regex shape(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d line \d+ x{50}\n$)");
  for (const auto& line : sink_->lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  RotatingFileWriter::Settings settings(std::uint64_t maxSize) {
    RotatingFileWriter::Settings s;
    s.path = (dir_ / "main.log").string();
    s.maxSize = maxSize;
    // The lambda holds this fixture, so a writer must end before it does; the tests keep their
    // writers as locals.
    s.clock = [this] { return now(); };
    return s;
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "old\n"; }

  // The writer's clean-up task reads the clock too.
  system_clock::time_point now() const { return system_clock::time_point(system_clock::duration(now_.load())); }
  void advance(system_clock::duration d) { now_ += d.count(); }

  test::TempDir tmp_{"brivex-log-"};
  const fs::path dir_ = tmp_.dir();
  std::atomic<system_clock::rep> now_{
      system_clock::from_time_t(1768860465).time_since_epoch().count()};  // 2026-01-19T22:07:45Z
};

TEST_F(RotatingWriterTest, BackupName) {
  EXPECT_EQ(RotatingFileWriter::backupName("/x/main.log", system_clock::from_time_t(1768860465)),
            "/x/main-2026-01-19T22-07-45.000.log");
  EXPECT_EQ(RotatingFileWriter::backupName("main.log", system_clock::from_time_t(1768860465) + milliseconds(7)),
            "main-2026-01-19T22-07-45.007.log");
}

TEST_F(RotatingWriterTest, RotatesBeforeExceedingTheLimit) {
  RotatingFileWriter w(settings(10));
  ASSERT_TRUE(w.Write("12345"));
  ASSERT_TRUE(w.Write("67890"));  // exactly at the limit: no rotation
  EXPECT_EQ(files(), std::vector<std::string>{"main.log"});
  // Moves the clock from 22:07:45 to 22:07:46, so the backup's name shows that it carries the time
  // of rotation and not that of the first write.
  advance(seconds(1));
  ASSERT_TRUE(w.Write("abc"));
  w.waitForCleanup();
  EXPECT_EQ(files(), (std::vector<std::string>{"main-2026-01-19T22-07-46.000.log", "main.log"}));
  EXPECT_EQ(read("main-2026-01-19T22-07-46.000.log"), "1234567890");
  EXPECT_EQ(read("main.log"), "abc");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "main.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RotatingWriterTest, OversizedMessageIsNotWritten) {
  RotatingFileWriter w(settings(10));
  ASSERT_TRUE(w.Write("ok"));
  // 11 bytes could not fit even in an empty file of 10, so the write fails and the present file
  // stays where it is.
  EXPECT_FALSE(w.Write("01234567890"));
  EXPECT_EQ(read("main.log"), "ok");
}

TEST_F(RotatingWriterTest, AppendsToExistingFileThatHasRoom) {
  std::ofstream(dir_ / "main.log") << "12345";
  {
    RotatingFileWriter w(settings(10));
    ASSERT_TRUE(w.Write("678"));
    w.waitForCleanup();
  }
  EXPECT_EQ(read("main.log"), "12345678");
  {
    RotatingFileWriter w(settings(10));
    // Opening is stricter than writing on: a file found on disk is rotated when the new size
    // equals the limit, while in a running writer 5 + 5 = 10 still fits.
    ASSERT_TRUE(w.Write("xy"));  // 8 + 2 reaches the limit: start a new file
    w.waitForCleanup();
  }
  EXPECT_EQ(read("main.log"), "xy");
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(RotatingWriterTest, ReplacementKeepsRotatedFilesMode) {
  std::ofstream(dir_ / "main.log") << "0123456789";
  ::chmod((dir_ / "main.log").c_str(), 0640);
  RotatingFileWriter w(settings(10));
  ASSERT_TRUE(w.Write("a"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "main.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RotatingWriterTest, RetentionKeepsThreeNewestWithinAge) {
  // The files are made at about the same moment and out of order, so their age must come from the
  // names. The three backups of 19 January stay, the one of 18 January is fourth newest and goes,
  // and names without a readable time are left alone.
  touch("main-2026-01-19T20-00-00.000.log");
  touch("main-2026-01-19T21-00-00.000.log");
  touch("main-2026-01-18T21-00-00.000.log");
  touch("main-2025-12-01T00-00-00.000.log");  // older than 28 days
  touch("main-2026-01-19T19-00-00.000.log");
  touch("other.log");
  touch("main-notatime.log");
  RotatingFileWriter w(settings(1024));
  ASSERT_TRUE(w.Write("x"));
  w.waitForCleanup();
  EXPECT_EQ(files(), (std::vector<std::string>{"main-2026-01-19T19-00-00.000.log", "main-2026-01-19T20-00-00.000.log",
                                               "main-2026-01-19T21-00-00.000.log", "main-notatime.log", "main.log",
                                               "other.log"}));
}

TEST_F(RotatingWriterTest, AgeLimitAppliesToNewestToo) {
  // Only two backups exist, within the count of three, so the older one can go only by its age;
  // the other is 18 days old.
  touch("main-2025-12-20T00-00-00.000.log");  // 30 days before "now"
  touch("main-2026-01-01T00-00-00.000.log");
  RotatingFileWriter w(settings(1024));
  ASSERT_TRUE(w.Write("x"));
  w.waitForCleanup();
  EXPECT_EQ(files(), (std::vector<std::string>{"main-2026-01-01T00-00-00.000.log", "main.log"}));
}

TEST_F(RotatingWriterTest, ADirectoryReadErrorDuringTheCleanUpIsSurvived) {
  for (int day = 10; day < 16; ++day) touch("main-2026-01-" + std::to_string(day) + "T00-00-00.000.log");
  readdirReturnedAnEntry = false;
  readdirFailures = 0;
  failReaddirAfterAnEntry = true;  // the first entry is read, the next read fails
  RotatingFileWriter w(settings(1024));
  ASSERT_TRUE(w.Write("x"));
  w.waitForCleanup();
  // Cleared after the clean-up has finished, because later directory reads in this process pass
  // through the same function.
  failReaddirAfterAnEntry = false;
  EXPECT_GE(readdirFailures.load(), 1);
  // The process is still here and the writer still works.
  ASSERT_TRUE(w.Write("y"));
  EXPECT_EQ(read("main.log"), "xy");
}

}  // namespace
}  // namespace brivex
