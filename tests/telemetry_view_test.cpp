// The view against a block that another process publishes, as the game does.
#include <gtest/gtest.h>

#include <array>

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
  std::array<std::uint8_t, 5> offence{};
  ASSERT_TRUE(readView(view_, block::kFineOffence, offence));
  EXPECT_EQ(textOf(offence), "seen");
  ASSERT_EQ(simulator_.command("raw 32767 5a"), "ok");
  std::uint8_t last = 0;
  ASSERT_TRUE(readView(view_, block::kSize - 1, {&last, 1})) << "the view spans the whole block";
  EXPECT_EQ(last, 0x5a);
}

TEST_F(TelemetryViewTest, KeepsAViewWhileItsBlockIsPublished) {
  ASSERT_EQ(simulator_.command("create"), "ok");
  OpenedView opened = openSharedMemory();
  ASSERT_TRUE(opened.view) << opened.error;
  view_ = opened.view;

  EXPECT_FALSE(closeIfWithdrawn(view_));
  EXPECT_FALSE(closeIfReplaced(view_));
  EXPECT_EQ(view_.handle, opened.view.handle);
}

}  // namespace
}  // namespace brantholm
