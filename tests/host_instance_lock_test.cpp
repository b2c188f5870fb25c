// One agent per configuration directory: the lock is exclusive, names its holder, goes
// with its holder, and temporary files a killed write left behind are cleared at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/file_util.hpp"
#include "host/instance_lock.hpp"
#include "support/temp_dir.hpp"

namespace brivex::host {
namespace {

using ::testing::UnorderedElementsAre;

TEST(InstanceLock, ASecondHolderIsRefusedWithTheFirstOnesProcessId) {
  test::TempDir dir;
  {
    auto first = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(first) << first.error().message();
    // A lock moved to a new owner is still held.
    InstanceLock moved = std::move(*first);

    auto second = InstanceLock::acquire(dir.path());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(std::errc::device_or_resource_busy));
    EXPECT_EQ(second.error().message(),
              "another Brivex Printer agent is using " + dir.path() + " (process " + std::to_string(::getpid()) + ")");
  }
  // Released with its holder: the next one may take it.
  auto third = InstanceLock::acquire(dir.path());
  EXPECT_TRUE(third) << third.error().message();
}

TEST(InstanceLock, AHolderThatDiesWithoutCleaningUpLeavesNoStaleLock) {
  test::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = InstanceLock::acquire(dir.path());
    ::_exit(held ? 0 : 3);  // no destructor runs: the system must release the lock
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto after = InstanceLock::acquire(dir.path());
  EXPECT_TRUE(after) << after.error().message();
}

TEST(StaleTempFiles, OnlyTheTemporaryFilesOfTheNamedFilesGo) {
  test::TempDir dir;
  const std::vector<std::string> ours = {".print_journal.log.tmp-a1B2c3", ".printers.json.tmp-Zz9x8y",
                                         ".api_config.json.tmp-1234-7"};
  const std::vector<std::string> theirs = {"print_journal.log", "printers.json", ".other.json.tmp-abc",
                                           ".printers.json.tmp-", "notes.print_journal.log.tmp-x"};
  for (const auto& name : ours) std::ofstream(dir.file(name)) << "half";
  for (const auto& name : theirs) std::ofstream(dir.file(name)) << "keep";
  std::filesystem::create_directory(dir.file(".settings.json.tmp-dir"));

  EXPECT_EQ(
      removeStaleTempFiles(dir.path(), {"print_journal.log", "printers.json", "api_config.json", "settings.json"}),
      ours.size());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(left,
              UnorderedElementsAre("print_journal.log", "printers.json", ".other.json.tmp-abc", ".printers.json.tmp-",
                                   "notes.print_journal.log.tmp-x", ".settings.json.tmp-dir"));
  EXPECT_EQ(removeStaleTempFiles(dir.path() + "/missing", {"printers.json"}), 0u);
}

}  // namespace
}  // namespace brivex::host
