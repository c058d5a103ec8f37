// Opening the block as a Windows named file mapping.
#include <windows.h>

#include <gtest/gtest.h>

#include "capture/telemetry_block.h"
#include "platform/telemetry_view.h"
#include "platform/published_block.h"
#include "platform/telemetry_block_name.h"
#include "tests/block_cleanup.h"
#include "tests/piped_process.h"

namespace brantholm {
namespace {

DWORD handleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

bool endsInLineBreak(const std::string& text) { return text.ends_with('\n') || text.ends_with('\r'); }

TEST(WindowsTelemetryViewTest, FailsWhileNoMappingExistsAndHoldsNoHandle) {
  const DWORD handlesBefore = handleCount();
  const OpenedView opened = openSharedMemory();
  EXPECT_FALSE(opened.view);
  EXPECT_EQ(opened.unavailable, ViewUnavailable::absent);
  EXPECT_TRUE(opened.error.starts_with("OpenFileMapping: ")) << opened.error;
  EXPECT_GT(opened.error.size(), std::string_view("OpenFileMapping: ").size()) << "the system's message";
  EXPECT_FALSE(endsInLineBreak(opened.error)) << opened.error;
  EXPECT_EQ(handleCount(), handlesBefore);
}

// Windows refuses a view larger than its mapping as it refuses a mapping this account may
// not read: the size tells the two apart. It tells that size in whole pages.
TEST(WindowsTelemetryViewTest, SaysAMappingIsTooSmallAndClosesIt) {
  CreatedBlock tooSmall = createPublishedBlock(1024);
  ASSERT_TRUE(tooSmall.block) << tooSmall.error;
  const DWORD handlesBefore = handleCount();

  const OpenedView opened = openSharedMemory();
  EXPECT_FALSE(opened.view);
  EXPECT_EQ(opened.unavailable, ViewUnavailable::tooSmall);
  EXPECT_EQ(opened.blockSize, 4096u);
  EXPECT_TRUE(opened.blockSizeAtMost);
  EXPECT_TRUE(opened.error.starts_with("MapViewOfFile: ")) << opened.error;
  EXPECT_FALSE(endsInLineBreak(opened.error)) << opened.error;
  EXPECT_EQ(handleCount(), handlesBefore);
  removePublishedBlock(tooSmall.block);
}

// A mapping whose access list grants nothing, as one of another account or of a game run
// as administrator looks to the service.
TEST(WindowsTelemetryViewTest, SaysAMappingItMayNotReadIsDenied) {
  ACL emptyList{};
  ASSERT_TRUE(InitializeAcl(&emptyList, sizeof emptyList, ACL_REVISION));
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyList, FALSE));
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof attributes, .lpSecurityDescriptor = &descriptor, .bInheritHandle = FALSE};
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(block::kSize), kTelemetryBlockName);
  ASSERT_NE(mapping, nullptr) << GetLastError();
  const DWORD handlesBefore = handleCount();

  const OpenedView opened = openSharedMemory();
  EXPECT_FALSE(opened.view);
  EXPECT_EQ(opened.unavailable, ViewUnavailable::accessDenied);
  EXPECT_TRUE(opened.error.starts_with("OpenFileMapping: ")) << opened.error;
  EXPECT_FALSE(endsInLineBreak(opened.error)) << opened.error;
  EXPECT_EQ(handleCount(), handlesBefore);
  if (opened.view) {
    TelemetryView view = opened.view;
    test::releaseView(view);
  }
  CloseHandle(mapping);
}

// The periodic check lets the mapping go and opens it again: while the publisher holds it
// the view goes on over the same bytes, with no handle more; once the publisher has gone
// the mapping is gone too, and a publisher that asks for a larger block gets one.
TEST(WindowsTelemetryViewTest, LetsTheMappingGoOnceItsPublisherHasGone) {
  test::PipedProcess simulator(BRANTHOLM_TELEMETRY_SIM);
  ASSERT_TRUE(simulator.started()) << BRANTHOLM_TELEMETRY_SIM;
  ASSERT_EQ(simulator.command("hold 0"), "ok");
  const DWORD handlesBefore = handleCount();
  ASSERT_EQ(simulator.command("create"), "ok");
  OpenedView opened = openSharedMemory();
  ASSERT_TRUE(opened.view) << opened.error;
  TelemetryView view = opened.view;
  const DWORD handlesWatching = handleCount();

  for (const std::string_view flag : {"01", "00", "01"}) {
    ASSERT_EQ(simulator.command("raw 4304 " + std::string(flag)), "ok");
    EXPECT_FALSE(closeIfReplaced(view)) << "the publisher still holds it";
    ASSERT_TRUE(view);
    EXPECT_EQ(view.base[block::kFineFlag], flag == "01" ? 1 : 0);
    EXPECT_EQ(handleCount(), handlesWatching);
  }

  ASSERT_EQ(simulator.command("remove"), "ok");
  EXPECT_FALSE(closeIfWithdrawn(view)) << "Windows tells nothing until the name is opened";
  EXPECT_TRUE(closeIfReplaced(view));
  EXPECT_FALSE(view);
  EXPECT_EQ(handleCount(), handlesBefore);

  ASSERT_EQ(simulator.command("create 65536"), "ok");
  OpenedView larger = openSharedMemory();
  ASSERT_TRUE(larger.view) << larger.error;
  ASSERT_EQ(simulator.command("raw 4304 01"), "ok");
  EXPECT_EQ(larger.view.base[block::kFineFlag], 1);
  view = larger.view;
  test::releaseView(view);
}

}  // namespace
}  // namespace brantholm
