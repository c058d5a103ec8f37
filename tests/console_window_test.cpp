#include "platform/console_window.h"

#include <gtest/gtest.h>

namespace brantholm {
namespace {

struct WindowCase {
  const char* startedFrom;
  ConsoleFacts facts;
  bool held;
  bool prompted;  // a person types among the output
  bool titled;    // the window's title is this process's to set
};

class ConsoleWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ConsoleWindowTest, HoldsTheWindowOnlyWhenItWasMadeForThisProcess) {
  EXPECT_EQ(windowClosesWithProcess(GetParam().facts), GetParam().held);
}

TEST_P(ConsoleWindowTest, PromptsAndWaitsForTheScreenOnlyWhenTypingShowsAmongTheOutput) {
  EXPECT_EQ(typingShowsAmongOutput(GetParam().facts), GetParam().prompted);
}

TEST_P(ConsoleWindowTest, NamesTheWindowOnlyWhenNoOtherProcessShowsInIt) {
  EXPECT_EQ(titleIsOurs(GetParam().facts), GetParam().titled);
}

INSTANTIATE_TEST_SUITE_P(
    StartedFrom, ConsoleWindowTest,
    ::testing::Values(WindowCase{"double_click", {1, true, true}, true, true, true},
                      WindowCase{"a_console", {2, true, true}, false, true, false},
                      WindowCase{"a_console_with_a_parent_script", {3, true, true}, false, true, false},
                      WindowCase{"output_redirected_to_a_file", {1, true, false}, false, false, true},
                      WindowCase{"input_from_a_pipe", {1, false, true}, false, false, true},
                      WindowCase{"no_console", {0, false, false}, false, false, false}),
    [](const auto& info) { return std::string(info.param.startedFrom); });

}  // namespace
}  // namespace brantholm
