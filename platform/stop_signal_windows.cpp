#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/stop_signal.h"

namespace brantholm {
namespace {

// Windows calls the handler on a thread of its own, once per event.
std::function<void()> stopService;
std::once_flag stopOnce;

// Ends the process once the handler returns for a closing console: the wait leaves
// `main` the time to finish first, within the five seconds Windows allows.
constexpr DWORD kCloseGrace = 4000;

BOOL WINAPI handleControl(DWORD controlType) {
  if (!isStopRequest(controlType)) return FALSE;
  std::call_once(stopOnce, [] { stopService(); });
  if (controlType == CTRL_CLOSE_EVENT) Sleep(kCloseGrace);
  return TRUE;
}

}  // namespace

bool isStopRequest(unsigned long controlType) {
  return controlType == CTRL_C_EVENT || controlType == CTRL_BREAK_EVENT || controlType == CTRL_CLOSE_EVENT;
}

void onStopRequest(std::function<void()> stop) {
  stopService = std::move(stop);
  // Started with `start /b`, or by a parent that ignores Ctrl+C, the process inherits
  // the choice to ignore it: take it back, or Ctrl+C never reaches the handler.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(handleControl, TRUE);
}

}  // namespace brantholm
