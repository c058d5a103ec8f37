/*
 * Fetches one simulator command, prompting first if asked.
 */
#include "tools/telemetry_sim_prompt.h"

#include "platform/console.h"
#include "platform/console_input.h"

namespace brantholm {

std::optional<std::string> askForCommand(bool prompted) {
  if (prompted) {
    writeConsoleText("sim> ");
    // Follows the write so that the wait covers the prompt.
    waitForConsole();
  }
  return readInputLine();
}

}  // namespace brantholm
