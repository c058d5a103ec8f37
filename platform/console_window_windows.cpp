#include <windows.h>

#include "platform/console_window.h"
#include "platform/console_handle_windows.h"
#include "platform/utf16_windows.h"

namespace brantholm {

ConsoleFacts currentConsoleFacts() {
  // Room for two is enough to tell "this process alone" from "shared".
  DWORD processes[2];
  return {GetConsoleProcessList(processes, 2), isConsole(GetStdHandle(STD_INPUT_HANDLE)),
          isConsole(GetStdHandle(STD_OUTPUT_HANDLE))};
}

std::optional<unsigned long> ownConsoleInputMode(unsigned long current, const ConsoleFacts& facts) {
  if (facts.attachedProcesses != 1 || !facts.inputIsConsole) return std::nullopt;
  // Processed input turns a typed Ctrl+C into the signal instead of a character to read.
  // QuickEdit's selection, begun by a mere click, stops every write to the window until
  // Esc; turning it off takes the extended flags.
  return (current | ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS) &
         ~static_cast<unsigned long>(ENABLE_QUICK_EDIT_MODE);
}

void prepareConsoleWindow() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  if (const std::optional<unsigned long> own = ownConsoleInputMode(mode, currentConsoleFacts())) {
    SetConsoleMode(input, *own);
  }
}

void setConsoleTitle(std::string_view title) {
  if (titleIsOurs(currentConsoleFacts())) SetConsoleTitleW(utf16FromUtf8(title).c_str());
}

void waitForKeyPress(std::chrono::seconds patience) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys typed before the notice was shown must not close it unread.
  FlushConsoleInputBuffer(input);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || WaitForSingleObject(input, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) return;
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(input, &record, 1, &read)) return;
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace brantholm
