#include <unistd.h>

#include <iostream>

#include "platform/console_input.h"

namespace brantholm {

bool isInteractiveConsole() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> readInputLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace brantholm
