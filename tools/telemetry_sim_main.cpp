// telemetry_sim: publishes a telemetry block the way the game does, driven by one command
// per line on standard input. See "Trying it without the game: the telemetry simulator"
// in docs/clients.md.
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/console_input.h"
#include "tools/telemetry_sim.h"

namespace {

bool isBlankOrComment(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  return start == std::string_view::npos || line[start] == '#';
}

// The next command line, or nothing once the input has ended. A person at a console is
// asked with "sim> ", and the read begins only once the prompt and every earlier answer
// are on screen: a console echoes what is typed wherever its cursor stands at that
// moment, and would otherwise write it over the lines still coming out.
std::optional<std::string> askForCommand(bool prompted) {
  if (prompted) {
    brantholm::writeConsoleText("sim> ");
    brantholm::waitForConsole();
  }
  return brantholm::readInputLine();
}

}  // namespace

int main() {
  brantholm::Simulator simulator;
  // Scripts read one answer per command; only a person typing gets a greeting and prompts.
  const bool interactive = brantholm::isInteractiveConsole();
  if (interactive) brantholm::writeConsoleLine("telemetry_sim: one command per line; `help` lists them");
  for (;;) {
    const std::optional<std::string> line = askForCommand(interactive);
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
