// The simulator's prompt in a console of the test's own, as a player types into its
// window: what is typed must be echoed after the prompt, on the prompt's line.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/console_input.h"
#include "tools/telemetry_sim_prompt.h"

namespace brantholm {
namespace {

class SimulatorConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test program runs with pipes for its standard handles, and no console.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input_, INVALID_HANDLE_VALUE);
    ASSERT_NE(output_, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, input_);
    SetStdHandle(STD_OUTPUT_HANDLE, output_);
  }

  void TearDown() override {
    SetStdHandle(STD_INPUT_HANDLE, savedInput_);
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutput_);
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    FreeConsole();
  }

  // Puts keystrokes into the console's input, as a player typing ahead would.
  void type(std::wstring_view keys) {
    for (const wchar_t key : keys) {
      INPUT_RECORD records[2] = {};
      for (INPUT_RECORD& record : records) {
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.uChar.UnicodeChar = key;
        record.Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
      }
      records[0].Event.KeyEvent.bKeyDown = TRUE;
      DWORD written = 0;
      ASSERT_TRUE(WriteConsoleInputW(input_, records, 2, &written));
    }
  }

  // One row of the window as it shows, without the blanks that fill it.
  std::wstring row(short number) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output_, &info)) return L"(no screen)";
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output_, text.data(), static_cast<DWORD>(text.size()), {0, number}, &read);
    text.resize(read);
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
  }

  HANDLE savedInput_ = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE savedOutput_ = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

TEST_F(SimulatorConsoleTest, EchoesWhatIsTypedAfterThePromptAndTheLastAnswer) {
  ASSERT_TRUE(isInteractiveConsole()) << "a console on both sides is a person typing";
  writeConsoleLine("telemetry_sim: greeting");
  writeConsoleLine("ok");
  type(L"hold 0\r");
  EXPECT_EQ(askForCommand(true), "hold 0");
  EXPECT_EQ(row(0), L"telemetry_sim: greeting");
  EXPECT_EQ(row(1), L"ok");
  EXPECT_EQ(row(2), L"sim> hold 0");
}

}  // namespace
}  // namespace brantholm
