#include <unistd.h>

#include "platform/console_input.h"

namespace brantholm {

bool isInteractiveConsole() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> readInputLine() { return readStreamLine(); }

}  // namespace brantholm
