#include "capture/fine_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace brantholm {
namespace {

class FineQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { drainFines(); }  // the queue is process-wide
};

TEST_F(FineQueueTest, DrainTakesEverythingInOrderAndLeavesNothing) {
  EXPECT_TRUE(drainFines().empty());

  appendFine({"uno", 1});
  appendFine({"dos", -2});
  EXPECT_EQ(drainFines(), (std::vector<FineEvent>{{"uno", 1}, {"dos", -2}}));

  appendFine({"tres", 3});
  EXPECT_EQ(drainFines(), (std::vector<FineEvent>{{"tres", 3}}));
  EXPECT_TRUE(drainFines().empty());
}

// Producers append numbered fines while consumers drain: every fine must come out of
// exactly one drain, and each producer's fines in the order it appended them.
TEST_F(FineQueueTest, ConcurrentAppendsAndDrainsLoseAndDuplicateNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kFinesPerProducer = 20000;

  std::atomic<int> producersLeft = kProducers;
  std::vector<std::vector<FineEvent>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int producer = 0; producer < kProducers; ++producer) {
    threads.emplace_back([producer, &producersLeft] {
      for (int i = 0; i < kFinesPerProducer; ++i) {
        appendFine({std::to_string(producer), i});
      }
      --producersLeft;
    });
  }
  for (auto& bodies : received) {
    threads.emplace_back([&bodies, &producersLeft] {
      while (producersLeft > 0) {
        for (FineEvent& fine : drainFines()) bodies.push_back(std::move(fine));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (FineEvent& fine : drainFines()) received[0].push_back(std::move(fine));

  std::vector<std::vector<std::int64_t>> amountsByProducer(kProducers);
  for (const auto& bodies : received) {
    std::vector<std::int64_t> lastSeen(kProducers, -1);
    for (const FineEvent& fine : bodies) {
      const int producer = std::stoi(fine.Offence);
      EXPECT_GT(fine.Amount, lastSeen[producer]) << "out of order within one consumer";
      lastSeen[producer] = fine.Amount;
      amountsByProducer[producer].push_back(fine.Amount);
    }
  }
  for (auto& amounts : amountsByProducer) {
    std::sort(amounts.begin(), amounts.end());
    ASSERT_EQ(amounts.size(), static_cast<std::size_t>(kFinesPerProducer));
    for (int i = 0; i < kFinesPerProducer; ++i) ASSERT_EQ(amounts[i], i);
  }
}

}  // namespace
}  // namespace brantholm
