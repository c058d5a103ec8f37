// telemetry_sim: publishes a telemetry block the way the game does, driven by one command
// per line on standard input. See "Telemetry simulator" in README.md.
#include <string>

#include "platform/console.h"
#include "platform/console_input.h"
#include "tools/telemetry_sim.h"
#include "tools/telemetry_sim_prompt.h"

namespace {

bool isBlankOrComment(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  return start == std::string_view::npos || line[start] == '#';
}

}  // namespace

int main() {
  brantholm::Simulator simulator;
  // Scripts read one answer per command; only a person typing gets a greeting and prompts.
  const bool interactive = brantholm::isInteractiveConsole();
  if (interactive) brantholm::writeConsoleLine("telemetry_sim: one command per line; `help` lists them");
  for (;;) {
    const std::optional<std::string> line = brantholm::askForCommand(interactive);
    if (!line) break;
    if (isBlankOrComment(*line)) continue;
    const brantholm::CommandResult result = brantholm::runCommand(simulator, *line);
    brantholm::writeConsoleLine(result.text);
    if (result.quit) break;
  }
  // Standard input closed, or "exit": the game ends with its publisher.
  brantholm::withdraw(simulator);
  brantholm::waitForConsole();
  return 0;
}
