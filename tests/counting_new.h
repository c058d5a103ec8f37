#pragma once

#include <thread>

// A program linked with the library `counting_new` replaces operator new with one that
// counts its calls, on one thread or on every thread, for the checks that a path
// allocates nothing.
namespace brantholm::test {

// Counts from now on the calls made on `thread` only: the server's, say, and not its
// clients'.
void countAllocationsOn(std::thread::id thread);
void countAllocationsOnEveryThread();
// How many calls were counted so far.
[[nodiscard]] long allocationsCounted();

}  // namespace brantholm::test
