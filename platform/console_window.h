#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace brantholm {

// What a program can learn about the console it was started with.
struct ConsoleFacts {
  unsigned attachedProcesses = 0;  // processes sharing the console, this one included
  bool inputIsConsole = false;
  bool outputIsConsole = false;
};

ConsoleFacts currentConsoleFacts();

// True when the console window was made for this process alone, as when it is started
// by double-click, and so closes the moment it ends: a last line would vanish unread.
// Started from a console, by a script, or with its output redirected, it is not.
[[nodiscard]] constexpr bool windowClosesWithProcess(const ConsoleFacts& facts) {
  return facts.attachedProcesses == 1 && facts.inputIsConsole && facts.outputIsConsole;
}

// True when a person types into the console that shows the output, as into a console
// window: they need a prompt, and the console echoes what they type wherever its cursor
// stands, so nothing may be read before all that was written is on screen.
[[nodiscard]] constexpr bool typingShowsAmongOutput(const ConsoleFacts& facts) {
  return facts.inputIsConsole && facts.outputIsConsole;
}

// Run at start-up: a console window that is this process's alone keeps Ctrl+C a stop
// request and lets no click pause the output. A console shared with others (the one of a
// command prompt) keeps the modes its owner chose.
void prepareConsoleWindow();

#ifdef _WIN32
// The input mode to give the console that has the mode `current`, or nothing to leave it
// as it is: the console's own window gets Ctrl+C as a signal and no QuickEdit.
[[nodiscard]] std::optional<unsigned long> ownConsoleInputMode(unsigned long current, const ConsoleFacts& facts);
#endif

// True when the console window is this process's alone, whatever its streams: its title
// may then name the process. A shared console's title is its owner's (the shell's), and
// would otherwise keep the name after the process ends.
[[nodiscard]] constexpr bool titleIsOurs(const ConsoleFacts& facts) { return facts.attachedProcesses == 1; }

// Names the console window when its title is ours: a window's title tells which of
// several is the service. A terminal's title is its user's, and stays as it is.
void setConsoleTitle(std::string_view title);

// Returns when a key is pressed on the console or `patience` has passed.
void waitForKeyPress(std::chrono::seconds patience);

}  // namespace brantholm
