#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/published_block.h"

namespace brantholm {

// A stand-in for the game's telemetry publisher, driven one command line at a time.
struct Simulator {
  PublishedBlock block;  // empty until `create`
  // How long each state that a poller has to see is kept before the next one.
  std::chrono::milliseconds hold{400};
};

struct [[nodiscard]] CommandResult {
  std::string text;   // "ok" or "error: ..."
  bool quit = false;  // the command was `exit`
};

// Carries out one command and answers once the block reflects it.
CommandResult runCommand(Simulator& simulator, std::string_view line);

// Removes the block, if there is one, as a closing game does.
void withdraw(Simulator& simulator);

}  // namespace brantholm
