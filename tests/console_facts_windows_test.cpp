// What Windows says about the console of a program started by a script.
#include <gtest/gtest.h>

#include "platform/console_window.h"

namespace brantholm {
namespace {

// This test program runs with its output on a pipe, as a script would start the service.
TEST(ConsoleFactsTest, AProgramWhoseOutputIsPipedDoesNotHoldItsWindow) {
  const ConsoleFacts facts = currentConsoleFacts();
  EXPECT_FALSE(facts.outputIsConsole);
  EXPECT_FALSE(windowClosesWithProcess(facts));
}

}  // namespace
}  // namespace brantholm
