// The status board: the latest reading of each printer, change detection, and the probe
// schedule (first probe, idle cadence, no probe during a job, the held cadence, giving up
// on printers that never answer), on a clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printer/status_board.hpp"
#include "support/manual_clock.hpp"

namespace brivex::printer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const StatusReading kReady{PrinterState::Ready, ""};
const StatusReading kPaperOut{PrinterState::PaperOut, "paper end"};
const StatusReading kSilent{PrinterState::Unknown, "no answer to the status query"};

struct Board : ::testing::Test {
  test::ManualClock clock;  // starts at 2025-12-06T05:46:40Z
  StatusBoard board{StatusScheduleOptions{}, clock};

  // Moves the clock one second at a time and answers every due probe with `reading`;
  // the times (seconds from the start) at which `id` was probed.
  std::vector<int> run(const std::string& id, int seconds, const StatusReading& reading) {
    std::vector<int> probed;
    for (int s = 0; s < seconds; ++s) {
      clock.advance(1s);
      ++elapsed;
      while (auto due = board.takeNextDue()) {
        if (*due == id) probed.push_back(elapsed);
        board.record(*due, reading);
      }
    }
    return probed;
  }
  int elapsed = 0;
};

TEST_F(Board, IdlePrintersAreProbedAMinuteAfterTheStartThenEveryMinute) {
  board.watch({"kitchen"});
  EXPECT_THAT(run("kitchen", 200, kReady), ElementsAre(60, 120, 180));
}

TEST_F(Board, NoProbeWhileAJobIsUnderWayAndTheNextComesAMinuteAfterIt) {
  board.watch({"kitchen"});
  EXPECT_THAT(run("kitchen", 50, kReady), IsEmpty());
  board.jobStarted("kitchen");
  EXPECT_THAT(run("kitchen", 30, kReady), IsEmpty());  // 80 s in, the job still running
  board.jobEnded("kitchen");
  EXPECT_THAT(run("kitchen", 130, kReady), ElementsAre(140, 200));
}

TEST_F(Board, AfterThreeUnansweredProbesOnlyTheNextJobBringsProbingBack) {
  board.watch({"clone"});
  EXPECT_THAT(run("clone", 400, kSilent), ElementsAre(60, 120, 180));
  EXPECT_FALSE(board.nextDue());
  board.jobStarted("clone");
  board.jobEnded("clone");
  EXPECT_THAT(run("clone", 100, kSilent), ElementsAre(460));
}

TEST_F(Board, AHeldPrintIsWatchedEveryFiveSecondsEvenWhenSilent) {
  board.watch({"kitchen"});
  EXPECT_THAT(run("kitchen", 200, kSilent), ElementsAre(60, 120, 180));
  board.setHeld({"kitchen"});
  EXPECT_THAT(run("kitchen", 16, kSilent), ElementsAre(205, 210, 215));
  board.setHeld({});
  EXPECT_THAT(run("kitchen", 200, kSilent), IsEmpty());  // given up again once nothing is held
}

TEST_F(Board, AProbeBeingMadeIsNotDueTwice) {
  board.watch({"kitchen"});
  clock.advance(61s);
  EXPECT_EQ(board.takeNextDue(), "kitchen");
  clock.advance(120s);
  EXPECT_EQ(board.takeNextDue(), std::nullopt);
  board.record("kitchen", kReady);
  clock.advance(60s);
  EXPECT_EQ(board.takeNextDue(), "kitchen");
}

// A round of due probes is taken one printer at a time: a job that begins on a printer
// while another is probed keeps it out of the round, and a job that begins while its own
// printer is probed is told to wait for that probe.
TEST_F(Board, ARoundTakesOnePrinterAtATimeAndAJobBegunMeanwhileKeepsItsPrinterOut) {
  board.watch({"bar", "kitchen"});
  clock.advance(61s);
  EXPECT_EQ(board.takeNextDue(), "bar");
  EXPECT_FALSE(board.jobStarted("kitchen")) << "no probe of the kitchen printer is open";
  EXPECT_EQ(board.takeNextDue(), std::nullopt) << "due, but its job is under way";
  EXPECT_TRUE(board.jobStarted("bar")) << "the job must wait for the bar printer's probe";
  EXPECT_TRUE(board.probing("bar"));
  board.record("bar", kReady);
  EXPECT_FALSE(board.probing("bar"));
  board.jobEnded("bar");
  board.jobEnded("kitchen");
  clock.advance(61s);
  EXPECT_EQ(board.takeNextDue(), "bar");
  EXPECT_EQ(board.takeNextDue(), "kitchen");
  EXPECT_EQ(board.takeNextDue(), std::nullopt);
}

TEST_F(Board, AChangeIsReportedOnceAndEveryReadingStampsTheTime) {
  board.watch({"kitchen"});
  auto first = board.record("kitchen", kReady);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->State, PrinterState::Ready);
  EXPECT_EQ(first->CheckedAt, "2025-12-06T05:46:40Z");
  clock.advance(5s);
  EXPECT_FALSE(board.record("kitchen", kReady));
  EXPECT_EQ(board.get("kitchen").CheckedAt, "2025-12-06T05:46:45Z");
  auto out = board.record("kitchen", kPaperOut, ReadingSource::Job);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->State, PrinterState::PaperOut);
  EXPECT_EQ(out->Detail, "paper end");
  EXPECT_FALSE(board.record("kitchen", kPaperOut));
}

TEST_F(Board, OnlyAPrinterWhoseLastQueryWasAnsweredIsQueriedBeforeAJob) {
  board.watch({"kitchen"});
  EXPECT_FALSE(board.answered("kitchen"));
  board.record("kitchen", kReady);
  EXPECT_TRUE(board.answered("kitchen"));
  board.record("kitchen", kSilent, ReadingSource::Job);
  EXPECT_FALSE(board.answered("kitchen"));
  board.record("kitchen", kPaperOut, ReadingSource::Job);
  EXPECT_TRUE(board.answered("kitchen"));
}

TEST_F(Board, TheListFollowsTheConfigurationAndUncheckedPrintersAreUnknown) {
  board.watch({"kitchen", "bar"});
  board.record("bar", kPaperOut);
  auto listed = board.list({"kitchen", "bar"});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (PrinterStatus{"kitchen", PrinterState::Unknown, "", std::nullopt}));
  EXPECT_EQ(listed[1].State, PrinterState::PaperOut);
  // A printer taken out of the configuration is no longer probed, and forgotten.
  board.watch({"kitchen"});
  EXPECT_EQ(board.get("bar").State, PrinterState::Unknown);
  EXPECT_THAT(run("bar", 100, kReady), IsEmpty());
}

}  // namespace
}  // namespace brivex::printer
