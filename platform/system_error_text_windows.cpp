#include <windows.h>

#include <string>

#include "platform/system_error_text.h"
#include "platform/utf16_windows.h"

namespace brantholm {
namespace {

// The message in the system's own words and language, without the line break that
// FormatMessage ends it with.
std::string systemMessage(DWORD code) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) return "Windows error " + std::to_string(code);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  return utf8FromUtf16({buffer, length});
}

}  // namespace

std::string systemErrorText(std::string_view operation, int code) {
  std::string text(operation);
  text += ": ";
  text += systemMessage(static_cast<DWORD>(code));
  return text;
}

}  // namespace brantholm
