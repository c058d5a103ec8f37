#include <windows.h>

#include <string>

#include "platform/console.h"

namespace brantholm {
namespace {

std::wstring toUtf16(std::string_view utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

bool isConsole(HANDLE output) {
  DWORD mode = 0;
  return GetConsoleMode(output, &mode) != 0;
}

}  // namespace

void writeConsoleLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // A console shows UTF-16 correctly whatever its code page; pipes and files get the
  // UTF-8 bytes unchanged. Either way the line goes out in one call.
  if (isConsole(output)) {
    const std::wstring wide = toUtf16(whole);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::string_view rest = whole;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteFile(output, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

}  // namespace brantholm
