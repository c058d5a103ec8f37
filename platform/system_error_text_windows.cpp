#include <windows.h>

#include <string>

#include "platform/system_error_text.h"

namespace brantholm {
namespace {

std::string toUtf8(std::wstring_view wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// The message in the system's own words and language, without the line break that
// FormatMessage ends it with.
std::string systemMessage(DWORD code) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) return "Windows error " + std::to_string(code);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  return toUtf8({buffer, length});
}

}  // namespace

std::string systemErrorText(std::string_view operation, int code) {
  std::string text(operation);
  text += ": ";
  text += systemMessage(static_cast<DWORD>(code));
  return text;
}

}  // namespace brantholm
