#include "platform/console_window.h"

namespace brantholm {

// A terminal outlives the programs it runs: there is no window of the process's own.
ConsoleFacts currentConsoleFacts() { return {}; }

void setConsoleTitle(std::string_view) {}

void waitForKeyPress(std::chrono::seconds) {}

}  // namespace brantholm
