#include <windows.h>

#include <gtest/gtest.h>

#include <string_view>

#include "platform/console_window.h"

namespace brantholm {
namespace {

// The title is set through the wide call, so that it is not read in the console's code
// page, and only in a window of this process's own: a shared one keeps its owner's.
TEST(ConsoleTitleTest, NamesAConsoleWindowOfItsOwnInUnicode) {
  wchar_t title[64];
  SetLastError(0);
  if (GetConsoleTitleW(title, 64) == 0 && GetLastError() != 0) GTEST_SKIP() << "no console to name";
  ASSERT_TRUE(SetConsoleTitleW(L"the shell's"));
  setConsoleTitle("Brantholm · señal");
  const DWORD length = GetConsoleTitleW(title, 64);
  EXPECT_EQ(std::wstring_view(title, length),
            titleIsOurs(currentConsoleFacts()) ? L"Brantholm \u00B7 se\u00F1al" : L"the shell's");
}

}  // namespace
}  // namespace brantholm
