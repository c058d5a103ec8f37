#include <windows.h>

#include "platform/console_input.h"
#include "platform/console_handle_windows.h"
#include "platform/console_window.h"
#include "platform/utf16_windows.h"

namespace brantholm {
namespace {

// Ctrl+Z typed at the start of a line ends the input, as it does for any console program.
constexpr wchar_t kEndOfInput = L'\x1a';

std::optional<std::string> readTypedLine(HANDLE input) {
  // A paste can hand over several lines in one read; the rest waits for the next call.
  static std::wstring typed;
  for (;;) {
    if (std::optional<std::string> line = takeTypedLine(typed)) {
      if (line->starts_with(static_cast<char>(kEndOfInput))) return std::nullopt;
      return line;
    }
    wchar_t buffer[512];
    DWORD read = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr) || read == 0) {
      return std::nullopt;
    }
    typed.append(buffer, read);
  }
}

}  // namespace

bool isInteractiveConsole() { return typingShowsAmongOutput(currentConsoleFacts()); }

std::optional<std::string> takeTypedLine(std::wstring& typed) {
  const std::size_t end = typed.find(L'\n');
  if (end == std::wstring::npos) return std::nullopt;
  std::wstring_view line(typed.data(), end);
  if (line.ends_with(L'\r')) line.remove_suffix(1);
  std::string utf8 = utf8FromUtf16(line);
  typed.erase(0, end + 1);
  return utf8;
}

std::optional<std::string> readInputLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return isConsole(input) ? readTypedLine(input) : readStreamLine();
}

}  // namespace brantholm
