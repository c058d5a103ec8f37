#pragma once

#include <string_view>

namespace brantholm {

// Run first in `main`, before any other descriptor is made: standard descriptors that
// are closed are opened onto the null device, so that no socket or block can ever take
// the place of standard output, and a reader that has gone makes a write fail instead of
// ending the process. False if the null device could not be opened.
[[nodiscard]] bool prepareStandardStreams();

// Writes `bytes` to standard output, blocking while its reader stalls. Whatever cannot
// be written (no standard output, or its reader has gone) is dropped.
void writeStandardOutput(std::string_view bytes);

}  // namespace brantholm
