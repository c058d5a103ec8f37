#include <windows.h>

#include <gtest/gtest.h>

#include <string_view>

#include "platform/console_window.h"

namespace brantholm {
namespace {

// The title is set through the wide call, so that it is not read in the console's code page.
TEST(ConsoleTitleTest, NamesTheConsoleWindowInUnicode) {
  wchar_t title[64];
  SetLastError(0);
  if (GetConsoleTitleW(title, 64) == 0 && GetLastError() != 0) GTEST_SKIP() << "no console to name";
  setConsoleTitle("Brantholm · señal");
  const DWORD length = GetConsoleTitleW(title, 64);
  EXPECT_EQ(std::wstring_view(title, length), L"Brantholm \u00B7 se\u00F1al");
}

}  // namespace
}  // namespace brantholm
