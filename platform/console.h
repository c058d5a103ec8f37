#pragma once

#include <string_view>

namespace brantholm {

// Writes one status line (a line feed is added) to standard output, whole and at once,
// so that lines from different threads never mix and a reader on a pipe sees it now.
void writeConsoleLine(std::string_view line);

}  // namespace brantholm
