#pragma once

#include <string>
#include <string_view>

namespace brantholm {

// "<operation>: <the system's message for code>", the text of every failed system call
// here. `code` is errno on POSIX and GetLastError() on Windows.
std::string systemErrorText(std::string_view operation, int code);

}  // namespace brantholm
