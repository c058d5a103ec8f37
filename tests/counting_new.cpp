#include "tests/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::thread::id> countedThread;
std::atomic<bool> everyThreadCounted{false};
std::atomic<long> allocationCount{0};
}  // namespace

// Kept out of line: inlined next to Boost's own new-expressions, GCC would take the
// free() below for a mismatched deallocation.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (everyThreadCounted.load(std::memory_order_relaxed) ||
      std::this_thread::get_id() == countedThread.load(std::memory_order_relaxed)) {
    ++allocationCount;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace brantholm::test {

void countAllocationsOn(std::thread::id thread) { countedThread = thread; }
void countAllocationsOnEveryThread() { everyThreadCounted = true; }
long allocationsCounted() { return allocationCount.load(); }

}  // namespace brantholm::test
