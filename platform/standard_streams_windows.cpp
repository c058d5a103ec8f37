#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/console_handle_windows.h"
#include "platform/standard_streams.h"
#include "platform/utf16_windows.h"

namespace brantholm {
namespace {

// A console may take fewer characters than it was given; what is left goes in the next
// call, and a failed call drops the rest.
void writeToConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
}

void writeToFile(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
  }
}

}  // namespace

// Standard handles are not numbered slots that a later handle could fill, and writes to
// a pipe whose reader has gone fail without a signal: nothing to prepare.
bool prepareStandardStreams() { return true; }

void writeStandardOutput(std::string_view bytes) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  // A console shows UTF-16 correctly whatever its code page; pipes and files get the
  // UTF-8 bytes unchanged.
  if (isConsole(output)) {
    writeToConsole(output, utf16FromUtf8(bytes));
  } else {
    writeToFile(output, bytes);
  }
}

}  // namespace brantholm
