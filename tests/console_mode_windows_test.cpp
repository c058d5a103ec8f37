// Which console the service makes its own, and what it sets there.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/console_window.h"

namespace brantholm {
namespace {

constexpr unsigned long kLineEditing = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_INSERT_MODE;

TEST(ConsoleModeTest, OnlyAWindowOfItsOwnGetsCtrlCAsASignalAndNoQuickEdit) {
  struct Case {
    const char* name;
    ConsoleFacts facts;
    unsigned long current;
    std::optional<unsigned long> set;
  };
  const unsigned long ownMode = kLineEditing | ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS;
  const Case cases[] = {
      {"double-clicked, QuickEdit on",
       {1, true, true},
       kLineEditing | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS,
       ownMode},
      {"its own window, Ctrl+C read as a character", {1, true, true}, kLineEditing, ownMode},
      {"its own window, output redirected", {1, true, false}, kLineEditing | ENABLE_QUICK_EDIT_MODE, ownMode},
      {"a command prompt's window", {2, true, true}, kLineEditing | ENABLE_QUICK_EDIT_MODE, std::nullopt},
      {"a prompt's window that reads Ctrl+C as a character", {3, true, true}, kLineEditing, std::nullopt},
      {"input from a pipe", {1, false, true}, 0, std::nullopt},
      {"no console", {0, false, false}, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ownConsoleInputMode(c.current, c.facts), c.set) << c.name;
}

}  // namespace
}  // namespace brantholm
