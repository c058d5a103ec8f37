#pragma once

#include <windows.h>

namespace brantholm {

// True when the handle is a console, not a pipe, a file or nothing.
inline bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace brantholm
