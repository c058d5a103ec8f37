#pragma once

#include <chrono>
#include <string_view>

namespace brantholm {

// Hands one status line (a line feed is added) to the console's writer and returns at
// once. The writer alone writes to standard output: lines come out whole and in order, a
// reader that stalls delays only them, and a line that cannot be written (no standard
// output, or its reader has gone) is dropped.
void writeConsoleLine(std::string_view line);

// Hands text over as it is, without a line feed (a prompt), in the same order.
void writeConsoleText(std::string_view text);

// Waits until every line handed over so far has been written or dropped, so that a
// process that is about to end has said everything.
void waitForConsole();

// The same, for at most `patience`: a process that ends must not hang on an output that
// nobody reads. False if lines were still waiting when the time ran out.
bool waitForConsole(std::chrono::milliseconds patience);

}  // namespace brantholm
