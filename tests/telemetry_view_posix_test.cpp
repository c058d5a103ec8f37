// Opening and withdrawal of the block as POSIX shared memory.
#include <dirent.h>
#include <gtest/gtest.h>

#include "capture/telemetry_block.h"
#include "platform/telemetry_view.h"
#include "platform/published_block.h"
#include "tests/block_cleanup.h"

namespace brantholm {
namespace {

int openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  int count = 0;
  while (::readdir(directory) != nullptr) ++count;
  ::closedir(directory);
  return count;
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

// Mapping past the end of the object would end the process with SIGBUS at the first poll.
TEST_F(PosixTelemetryViewTest, RefusesABlockShorterThanTheView) {
  publish(4096);
  const int descriptorsBefore = openDescriptorCount();
  const OpenedView opened = openSharedMemory();
  EXPECT_FALSE(opened.view);
  EXPECT_EQ(opened.error, "mmap: the block holds 4096 bytes, fewer than 32768");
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
  EXPECT_EQ(view_.base[block::kFineFlag], 1) << "the view shows the new block";
}

}  // namespace
}  // namespace brantholm
