// The monitor loop against a block published in this process.
#include <gtest/gtest.h>

#include <thread>

#include "capture/event_log.h"
#include "capture/monitor.h"
#include "capture/telemetry_block.h"
#include "platform/console.h"
#include "platform/published_block.h"
#include "tests/block_cleanup.h"
#include "tests/fine_events.h"
#include "tools/telemetry_sim_block.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

using namespace std::chrono_literals;

constexpr MonitorTimings kQuick{.openRetryPause = 5ms, .pollPause = 5ms, .withdrawalCheckPeriod = 20ms};
// Long enough to prove that a test never waited through one.
constexpr MonitorTimings kOnlyTheFirstOfEach{.openRetryPause = 1h, .pollPause = 1h, .withdrawalCheckPeriod = 1h};

template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<GameplayEvent> nextFines(EventLog& log) {
  std::vector<GameplayEvent> fines;
  eventually([&] { return !(fines = log.drain()).empty(); });
  return fines;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { test::removeLeftoverBlock(); }

  void TearDown() override {
    monitor_ = {};  // requests stop and joins: every pause must end at once
    test::releaseView(view_);
    if (block_) removePublishedBlock(block_);
  }

  void startMonitor(const MonitorTimings& timings) {
    monitor_ = std::jthread(
        [this, timings](std::stop_token stop) { monitorLoop(view_, eventLog_, stop, timings, &progress_); });
  }

  // Waits until the monitor has done `count` more of what `counter` counts. Two polls:
  // one begun after a write, whatever was under way.
  void awaitMore(std::atomic<std::uint64_t> MonitorProgress::*counter, std::uint64_t count = 2) {
    const std::uint64_t target = (progress_.*counter) + count;
    ASSERT_TRUE(eventually([&] { return (progress_.*counter) >= target; }));
  }

  void publish() {
    CreatedBlock created = createPublishedBlock(block::kSize);
    ASSERT_TRUE(created.block) << created.error;
    block_ = created.block;
  }

  // A publisher of revision 10 holds the flag up for the length of a fine.
  void activate() {
    writeRevision(block_, 10);
    writeFlag(block_, block::kTelemetryActive, true);
  }

  void awaitState(GameState state) {
    ASSERT_TRUE(eventually([&] { return eventLog_.state() == state; })) << nameOf(state);
  }

  void raiseFine(std::string_view offence, std::int64_t amount) {
    writeOffence(block_, offence);
    writeAmount(block_, EventType::fine, amount);
    writeFlag(block_, block::kFineFlag, true);
  }

  PublishedBlock block_;
  TelemetryView view_;
  EventLog eventLog_;
  MonitorProgress progress_;
  std::jthread monitor_;
};

TEST_F(MonitorTest, WaitsSilentlyUntilTheBlockAppears) {
  startMonitor(kQuick);
  ASSERT_NO_FATAL_FAILURE(awaitMore(&MonitorProgress::openAttempts, 3));
  EXPECT_FALSE(eventLog_.connected());

  publish();
  EXPECT_TRUE(eventually([&] { return eventLog_.connected(); }));
}

// The first poll tells the game and its state at once, and takes a fine whose flag is
// still raised when the block is opened: it is under way.
TEST_F(MonitorTest, PollsAtOnceAfterOpening) {
  publish();
  writeGame(block_, 2);
  activate();
  writeFlag(block_, block::kPaused, true);
  raiseFine("Exceso de velocidad", 150);
  startMonitor(kOnlyTheFirstOfEach);

  ASSERT_NO_FATAL_FAILURE(awaitMore(&MonitorProgress::polls, 1));
  EXPECT_EQ(eventLog_.health(), (Health{Game::ats, GameState::paused, std::nullopt}));
  GameplayEvent fine = fineEvent("Exceso de velocidad", 150);
  fine.game = Game::ats;
  EXPECT_EQ(eventLog_.drain(), std::vector{fine});
}

TEST_F(MonitorTest, QueuesEachFineSignalledWhileWatching) {
  publish();
  activate();
  startMonitor(kQuick);
  ASSERT_TRUE(eventually([&] { return eventLog_.connected(); }));

  raiseFine("Semáforo en rojo", 300);
  EXPECT_EQ(nextFines(eventLog_), (std::vector{fineEvent("Semáforo en rojo", 300)}));
  writeFlag(block_, block::kFineFlag, false);
  ASSERT_NO_FATAL_FAILURE(awaitMore(&MonitorProgress::polls));
  raiseFine("Semáforo en rojo", 300);
  EXPECT_EQ(nextFines(eventLog_), (std::vector{fineEvent("Semáforo en rojo", 300)}));
}

// The game closes while the service runs with a fine still raised, and starts again.
TEST_F(MonitorTest, FollowsTheGameThroughARestart) {
  publish();
  activate();
  startMonitor(kQuick);
  ASSERT_NO_FATAL_FAILURE(awaitState(GameState::running));
  raiseFine("first game", 1);
  ASSERT_EQ(nextFines(eventLog_).size(), 1u);

  removePublishedBlock(block_);
  EXPECT_TRUE(eventually([&] { return !eventLog_.connected(); }));

  publish();
  activate();
  ASSERT_NO_FATAL_FAILURE(awaitState(GameState::running));
  raiseFine("second game", 2);
  EXPECT_EQ(nextFines(eventLog_), (std::vector{fineEvent("second game", 2)}));
  EXPECT_TRUE(eventLog_.connected());
}

// A block that exists but cannot be used is named once, in the log and on the console,
// until it goes; then the wait is silent again.
TEST_F(MonitorTest, SaysOnceWhyABlockCannotBeOpened) {
  CreatedBlock tooSmall = createPublishedBlock(1024);
  ASSERT_TRUE(tooSmall.block) << tooSmall.error;
  block_ = tooSmall.block;
  ::testing::internal::CaptureStdout();
  startMonitor(kQuick);
  ASSERT_NO_FATAL_FAILURE(awaitMore(&MonitorProgress::openAttempts, 4));
  const std::optional<BlockProblem> problem = eventLog_.problem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->reason, ProblemReason::tooSmall);
  EXPECT_FALSE(problem->systemText.empty());
  EXPECT_EQ(problem->size, test::kSizeToldOf1KiB);
  EXPECT_EQ(problem->sizeAtMost, test::kSizeToldInPages);
  EXPECT_EQ(problem->needed, 32768u);
  EXPECT_EQ(eventLog_.state(), GameState::waiting);

  removePublishedBlock(block_);
  EXPECT_TRUE(eventually([&] { return !eventLog_.problem(); }));
  ASSERT_NO_FATAL_FAILURE(awaitMore(&MonitorProgress::openAttempts, 2));
  monitor_ = {};
  waitForConsole();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string("[velkor] no se puede abrir la memoria compartida: el bloque del juego tiene ") +
                (test::kSizeToldInPages ? "como mucho " : "") + std::to_string(test::kSizeToldOf1KiB) +
                " bytes y se esperan 32768 — actualiza el plugin de telemetría del juego\n");
}

}  // namespace
}  // namespace brantholm
