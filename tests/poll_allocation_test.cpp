// Polls run six to seven times a second for as long as the game runs: a poll that finds
// no new event must not touch the heap. This binary counts every allocation it makes.
#include <gtest/gtest.h>

#include "capture/telemetry_block.h"
#include "tests/counting_new.h"
#include "tests/private_block.h"

namespace brantholm {
namespace {

long allocationsDuring(const auto& work) {
  test::countAllocationsOnEveryThread();
  const long before = test::allocationsCounted();
  work();
  return test::allocationsCounted() - before;
}

TEST(PollAllocationTest, PollsWithoutANewEventAllocateNothing) {
  const test::PrivateBlock privateBlock;
  std::uint8_t* const bytes = privateBlock.bytes();
  EventDetector detector;
  EventLog log;
  bool readWhole = true;
  const auto pollOften = [&] {
    for (int i = 0; i < 1000; ++i) readWhole = poll(privateBlock.view(), detector, log) && readWhole;
  };

  EXPECT_EQ(allocationsDuring(pollOften), 0) << "inactive block";

  bytes[block::kTelemetryActive] = 1;
  EXPECT_EQ(allocationsDuring(pollOften), 0) << "active block, no fine";

  // A running publisher's timestamp goes on between polls.
  const auto pollWhileRunning = [&] {
    for (std::uint8_t tick = 1; tick <= 200; ++tick) {
      bytes[block::kTimestamp + 1] = tick;
      readWhole = poll(privateBlock.view(), detector, log) && readWhole;
    }
  };
  EXPECT_EQ(allocationsDuring(pollWhileRunning), 0) << "running, no fine";

  for (std::size_t flag = block::kEventFlags; flag < block::kEventFlags + kEventTypes; ++flag) bytes[flag] = 1;
  EXPECT_TRUE(poll(privateBlock.view(), detector, log));  // the new events allocate; the polls after them must not
  EXPECT_EQ(allocationsDuring(pollOften), 0) << "events still signalled";
  EXPECT_TRUE(readWhole);
}

}  // namespace
}  // namespace brantholm
