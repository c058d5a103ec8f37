#include "platform/stop_signal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

namespace brantholm {
namespace {

// Ctrl+C, Ctrl+Break and closing the window stop the service; the events of a logoff
// or a shutdown are left to Windows, which ends the process itself.
TEST(StopSignalTest, CtrlCCtrlBreakAndAClosingWindowStopTheService) {
  const std::pair<DWORD, bool> cases[] = {
      {CTRL_C_EVENT, true},       {CTRL_BREAK_EVENT, true},     {CTRL_CLOSE_EVENT, true},
      {CTRL_LOGOFF_EVENT, false}, {CTRL_SHUTDOWN_EVENT, false},
  };
  for (const auto& [controlType, stops] : cases) EXPECT_EQ(isStopRequest(controlType), stops) << controlType;
}

}  // namespace
}  // namespace brantholm
