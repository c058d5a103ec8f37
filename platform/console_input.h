#pragma once

#include <optional>
#include <string>

namespace brantholm {

// True when a person sits at the console: standard input and output are both a console
// (a terminal on POSIX), neither a pipe nor a file.
bool isInteractiveConsole();

// The next line of standard input in UTF-8, without its line ending; nothing once the
// input has ended. Piped or redirected input is passed on byte for byte; a Windows
// console is read as UTF-16, so what is typed arrives whole whatever its code page.
std::optional<std::string> readInputLine();

// The next line of standard input as bytes, without its line ending (LF or CRLF);
// nothing once the input has ended.
std::optional<std::string> readStreamLine();

#ifdef _WIN32
// Takes the first complete line out of what the console has handed over so far, as
// UTF-8 without its line break; nothing while no line is complete.
std::optional<std::string> takeTypedLine(std::wstring& typed);
#endif

}  // namespace brantholm
