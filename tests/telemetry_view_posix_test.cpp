// Opening and withdrawal of the block as POSIX shared memory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include "capture/telemetry_block.h"
#include "platform/published_block.h"
#include "platform/telemetry_block_name.h"
#include "platform/telemetry_view.h"
#include "tests/block_cleanup.h"
#include "tools/telemetry_sim_block.h"

namespace brantholm {
namespace {

using namespace std::chrono_literals;

int openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  int count = 0;
  while (::readdir(directory) != nullptr) ++count;
  ::closedir(directory);
  return count;
}

// Cuts the published block to `size` bytes, as any program of the same account could.
void cutBlock(off_t size) {
  const int fd = ::shm_open(kTelemetryBlockName, O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class PosixTelemetryViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::removeLeftoverBlock(); }
  void TearDown() override {
    test::releaseView(view_);
    if (block_) removePublishedBlock(block_);
  }

  void publish(std::size_t size) {
    CreatedBlock created = createPublishedBlock(size);
    ASSERT_TRUE(created.block) << created.error;
    block_ = created.block;
  }

  void open() {
    OpenedView opened = openSharedMemory();
    ASSERT_TRUE(opened.view) << opened.error;
    view_ = opened.view;
  }

  PublishedBlock block_;
  TelemetryView view_;
};

TEST_F(PosixTelemetryViewTest, FailsWhileNoBlockExists) {
  const int descriptorsBefore = openDescriptorCount();
  const OpenedView opened = openSharedMemory();
  EXPECT_FALSE(opened.view);
  EXPECT_EQ(opened.error, "shm_open: No such file or directory");
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// The publisher creates the object before it sizes it.
TEST_F(PosixTelemetryViewTest, RefusesABlockShorterThanTheView) {
  publish(4096);
  const int descriptorsBefore = openDescriptorCount();
  const OpenedView opened = openSharedMemory();
  EXPECT_FALSE(opened.view);
  EXPECT_EQ(opened.error, "shm_open: the block holds 4096 bytes, fewer than 32768");
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST_F(PosixTelemetryViewTest, ClosesAWithdrawnBlockAndOpensItsSuccessor) {
  publish(block::kSize);
  const int descriptorsBefore = openDescriptorCount();
  open();
  removePublishedBlock(block_);

  EXPECT_TRUE(closeIfWithdrawn(view_));
  EXPECT_FALSE(view_);
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);

  publish(block::kSize);
  block_.base[block::kFineFlag] = 1;
  open();
  std::uint8_t flag = 0;
  ASSERT_TRUE(readView(view_, block::kFineFlag, {&flag, 1}));
  EXPECT_EQ(flag, 1) << "the view shows the new block";
}

TEST_F(PosixTelemetryViewTest, APauseTellsNothingOfThePublishersWrites) {
  publish(block::kSize);
  open();
  writeFlag(block_, block::kFineFlag, true);
  EXPECT_FALSE(awaitChange(view_, 1ms));
  EXPECT_FALSE(closeIfWithdrawn(view_));
}

// Told by the next pause, the successor is looked for at once.
TEST_F(PosixTelemetryViewTest, APauseTellsOfACutOrAWithdrawal) {
  for (const bool withdraw : {false, true}) {
    publish(block::kSize);
    open();
    if (withdraw) {
      removePublishedBlock(block_);
    } else {
      ASSERT_NO_FATAL_FAILURE(cutBlock(4096));
    }
    EXPECT_TRUE(awaitChange(view_, 1ms)) << (withdraw ? "withdrawn" : "cut");
    EXPECT_TRUE(closeIfWithdrawn(view_));
    if (block_) removePublishedBlock(block_);
  }
}

// Cut and regrown between two polls, the block holds zeros where its flags were: to an
// old detector, a flag that was up would read as flipped. The watch tells of it, and the
// view is given up, so that the block is read again as new.
TEST_F(PosixTelemetryViewTest, ABlockCutAndRegrownIsGivenUp) {
  for (const off_t size : {0, 4096, 32767}) {
    publish(block::kSize);
    open();
    ASSERT_NO_FATAL_FAILURE(cutBlock(size));
    ASSERT_NO_FATAL_FAILURE(cutBlock(block::kSize));
    EXPECT_FALSE(isStillWhole(view_)) << "a change is not judged across the cut, " << size;
    EXPECT_TRUE(awaitChange(view_, 1s)) << size;
    EXPECT_TRUE(closeIfWithdrawn(view_)) << size;
    EXPECT_FALSE(view_);
    removePublishedBlock(block_);
  }
}

// A pause of an hour that returns has ended on the change (a hang fails by the test's
// time limit).
TEST_F(PosixTelemetryViewTest, APauseEndsAsSoonAsTheBlockIsWithdrawn) {
  publish(block::kSize);
  open();
  std::jthread withdrawal([this] {
    std::this_thread::sleep_for(100ms);
    removePublishedBlock(block_);
  });
  EXPECT_TRUE(awaitChange(view_, 1h));
  withdrawal.join();
  EXPECT_TRUE(closeIfWithdrawn(view_));
}

// A flipping publisher's flag is up when the block is cut: whether the cut leaves the
// flag's bytes, reads them as zeros or ends before them, no change of flag is judged.
TEST_F(PosixTelemetryViewTest, JudgesNothingFromABlockCutShorter) {
  for (const off_t size : {0, 4096, 4300, 32767}) {
    publish(block::kSize);
    writeRevision(block_, 12);
    writeFlag(block_, block::kTelemetryActive, true);
    writeFlag(block_, block::kFineFlag, true);
    open();
    EventDetector detector;
    ASSERT_TRUE(detectEvents(view_, detector).events.empty()) << "a flag up at activation is only remembered";

    ASSERT_NO_FATAL_FAILURE(cutBlock(size));
    EXPECT_TRUE(detectEvents(view_, detector).events.empty()) << size;
    EXPECT_TRUE(detector.latches[block::blockSlotOf(EventType::fine)]) << size;
    EXPECT_TRUE(closeIfWithdrawn(view_)) << size;
    EXPECT_FALSE(view_);
    removePublishedBlock(block_);
  }
}

}  // namespace
}  // namespace brantholm
