// The view against a block that another process publishes, as the game does.
#include <gtest/gtest.h>

#include "capture/telemetry_block.h"
#include "platform/telemetry_view.h"
#include "tests/block_cleanup.h"
#include "tests/piped_process.h"

namespace brantholm {
namespace {

class TelemetryViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::removeLeftoverBlock();
    ASSERT_TRUE(simulator_.started()) << BRANTHOLM_TELEMETRY_SIM;
    ASSERT_EQ(simulator_.command("hold 0"), "ok");
  }
  void TearDown() override { test::releaseView(view_); }

  test::PipedProcess simulator_{BRANTHOLM_TELEMETRY_SIM};
  TelemetryView view_;
};

TEST_F(TelemetryViewTest, SeesWhatThePublishingProcessWrites) {
  ASSERT_EQ(simulator_.command("create"), "ok");
  OpenedView opened = openSharedMemory();
  ASSERT_TRUE(opened.view) << opened.error;
  view_ = opened.view;
  EXPECT_EQ(opened.error, "");

  ASSERT_EQ(simulator_.command("raw 3436 7365656e00"), "ok");
  EXPECT_EQ(readString(view_.base, block::kFineOffence, block::kFineOffenceWidth), "seen");
  ASSERT_EQ(simulator_.command("raw 32767 5a"), "ok");
  EXPECT_EQ(view_.base[block::kSize - 1], 0x5a) << "the view spans the whole block";
}

TEST_F(TelemetryViewTest, KeepsAViewWhileItsBlockIsPublished) {
  ASSERT_EQ(simulator_.command("create"), "ok");
  OpenedView opened = openSharedMemory();
  ASSERT_TRUE(opened.view) << opened.error;
  view_ = opened.view;

  EXPECT_FALSE(closeIfWithdrawn(view_));
  EXPECT_EQ(view_.base, opened.view.base);
}

}  // namespace
}  // namespace brantholm
