// Polls run six to seven times a second for as long as the game runs: a poll that finds
// no new fine must not touch the heap. This binary counts every allocation it makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "capture/telemetry_block.h"

namespace {
std::atomic<long> allocationCount{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace brantholm {
namespace {

long allocationsDuring(const auto& work) {
  const long before = allocationCount;
  work();
  return allocationCount - before;
}

TEST(PollAllocationTest, PollsWithoutANewFineAllocateNothing) {
  std::vector<std::uint8_t> bytes(block::kSize);
  FineDetector detector;
  FineLog log;
  const auto pollOften = [&] {
    for (int i = 0; i < 1000; ++i) poll(bytes.data(), detector, log);
  };

  EXPECT_EQ(allocationsDuring(pollOften), 0) << "inactive block";

  bytes[block::kTelemetryActive] = 1;
  EXPECT_EQ(allocationsDuring(pollOften), 0) << "active block, no fine";

  bytes[block::kFineFlag] = 1;
  poll(bytes.data(), detector, log);  // the one new fine allocates; the polls after it must not
  EXPECT_EQ(allocationsDuring(pollOften), 0) << "fine still signalled";
}

}  // namespace
}  // namespace brantholm
