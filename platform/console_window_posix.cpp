#include "platform/console_window.h"

namespace brantholm {

// A terminal outlives the programs it runs: there is no window of the process's own.
ConsoleFacts currentConsoleFacts() { return {}; }

// A terminal's modes are its user's.
void prepareConsoleWindow() {}

void setConsoleTitle(std::string_view) {}

void waitForKeyPress(std::chrono::seconds) {}

}  // namespace brantholm
