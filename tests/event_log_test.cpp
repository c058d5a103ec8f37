#include "capture/event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fine_events.h"
#include "tests/log_health.h"
namespace brantholm {
namespace {

using testutil::fineEvent;

TEST(EventLogTest, DrainTakesEverythingInOrderAndLeavesNothing) {
  EventLog log;
  EXPECT_TRUE(log.drain().empty());

  log.record(fineEvent("uno", 1));
  log.record(fineEvent("dos", -2));
  EXPECT_EQ(log.drain(), (std::vector{fineEvent("uno", 1), fineEvent("dos", -2)}));

  log.record(fineEvent("tres", 3));
  EXPECT_EQ(log.drain(), (std::vector{fineEvent("tres", 3)}));
  EXPECT_TRUE(log.drain().empty());
}

// The totals count every event of the run, drained or not, by game and kind, keep the
// last fines and say which event came last.
TEST(EventLogTest, TotalsCountTheRunByGameAndKindAndKeepTheLastFinesNewestFirst) {
  EventLog log;
  EXPECT_EQ(log.totals().fineCount(), 0u);
  EXPECT_TRUE(log.totals().latestFines.empty());
  for (int amount = 1; amount <= 7; ++amount) log.record(fineEvent("multa", amount));
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  for (const Game game : {Game::ets2, Game::ats}) {
    for (const auto& [type, amount] :
         {std::pair{EventType::toll, kMost}, {EventType::toll, kMost}, {EventType::delivery, std::int64_t{12345}}}) {
      GameplayEvent event;
      event.type = type;
      event.game = game;
      event.amount = amount;
      log.record(std::move(event));
    }
  }
  EXPECT_EQ(log.drain().size(), 7u);
  const RunTotals totals = log.totals();
  EXPECT_EQ(totals.fineCount(), 7u);
  EXPECT_EQ(totals.of(Game::unknown, EventType::fine).sum, 28);
  // Two int64 maxima add up past int64, exactly.
  EXPECT_TRUE(totals.of(Game::ats, EventType::toll).sum == static_cast<WideAmount>(kMost) * 2);
  EXPECT_EQ(totals.of(Game::ets2, EventType::delivery).count, 1u);
  EXPECT_EQ(totals.of(Game::ets2, EventType::fine).count, 0u);
  EXPECT_EQ(totals.lastNumber, 13u);
  std::vector<std::int64_t> latest;
  for (const GameplayEvent& fine : totals.latestFines) latest.push_back(fine.amount);
  EXPECT_EQ(latest, (std::vector<std::int64_t>{7, 6, 5, 4, 3}));
}

// The stream's copy is independent of the drain queue: draining takes nothing from it,
// and it numbers the run's fines from 1, counting those seen before it was attached.
TEST(EventLogTest, KeepsEventsForTheStreamOnceAWakeUpIsSetAndWakesOncePerBurst) {
  EventLog log;
  log.record(fineEvent("antes", 1));
  brantholm::testutil::setConnected(log, true);
  int wakeUps = 0;
  log.setWakeUp([&wakeUps] { ++wakeUps; });
  log.record(fineEvent("uno", 2));
  brantholm::testutil::setConnected(log, false);
  EXPECT_EQ(log.drain().size(), 2u);
  EXPECT_EQ(wakeUps, 1) << "a wake-up is owed only when events start waiting";

  std::vector<LoggedEvent> events;
  log.takeEvents(events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].number, 2u);
  EXPECT_EQ(events[0].event.type, EventType::fine);
  EXPECT_EQ(events[0].event.offence, "uno");
  EXPECT_EQ(events[0].event.amount, 2);
  EXPECT_EQ(events[1].number, 0u);
  EXPECT_FALSE(events[1].health.connected());
  log.takeEvents(events);
  EXPECT_TRUE(events.empty());

  log.record(fineEvent("dos", 3));
  EXPECT_EQ(wakeUps, 2);
  log.setWakeUp(nullptr);
  log.takeEvents(events);
  EXPECT_TRUE(events.empty()) << "what no stream will take is not kept";
}

// Every gameplay event is numbered in one sequence for the stream; only fines wait for
// "/fines".
TEST(EventLogTest, NumbersEveryEventForTheStreamAndQueuesTheFinesAlone) {
  EventLog log;
  log.setWakeUp([] {});
  const GameplayEvent events[] = {
      {EventType::toll, Game::ats, 15, "", {}, {}},
      {EventType::fine, Game::ats, 300, "Luz roja", {}, {}},
      {EventType::ferry, Game::unknown, 40, "", {"Calais", "Dover", "a", "b"}, {}},
      {EventType::train, Game::unknown, 50, "", {}, {}},
      {EventType::delivery, Game::unknown, 12345, "", {}, {300, 0.5f, 800, 90, true, false}},
      {EventType::cancellation, Game::unknown, -500, "", {}, {}},
  };
  for (const GameplayEvent& event : events) log.record(event);

  EXPECT_EQ(log.drain(), std::vector{events[1]});
  std::vector<LoggedEvent> logged;
  log.takeEvents(logged);
  ASSERT_EQ(logged.size(), std::size(events));
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_EQ(logged[i].number, i + 1);
    EXPECT_EQ(logged[i].event, events[i]);
  }
  log.setWakeUp(nullptr);
}

// The health event names the game whose block is open, what it does and why a block
// cannot be used; each change is told once, and a closed block has no game.
TEST(EventLogTest, TellsEachChangeOfHealthOnce) {
  EventLog log;
  log.setWakeUp([] {});
  const BlockProblem denied{ProblemReason::accessDenied, "OpenFileMapping: Access is denied."};
  const Health health[] = {
      {Game::unknown, GameState::waiting, denied},    {Game::ats, GameState::running, std::nullopt},
      {Game::ats, GameState::paused, std::nullopt},   {Game::ets2, GameState::paused, std::nullopt},
      {Game::ets2, GameState::stopped, std::nullopt}, {},
  };
  for (const Health& each : health) {
    log.setHealth(each);
    log.setHealth(each);  // not a change
    EXPECT_EQ(log.state(), each.state);
    EXPECT_EQ(log.game(), each.game);
    EXPECT_EQ(log.problem(), each.problem);
    EXPECT_EQ(log.connected(), each.state != GameState::waiting);
  }
  brantholm::testutil::setConnected(log, true, Game::ats);
  brantholm::testutil::setConnected(log, false, Game::ats);
  std::vector<LoggedEvent> logged;
  log.takeEvents(logged);
  std::vector<Health> told;
  for (const LoggedEvent& event : logged) told.push_back(event.health);
  std::vector<Health> expected(std::begin(health), std::end(health));
  expected.push_back({Game::ats, GameState::running, std::nullopt});
  expected.push_back({});
  EXPECT_EQ(told, expected);
  log.setWakeUp(nullptr);
}

// The stream's thread takes the events as soon as it is woken: the wake-up must not run
// with the log locked, or that thread would sleep again on the lock.
TEST(EventLogTest, WakesTheStreamWithTheLogUnlocked) {
  const auto log = std::make_shared<EventLog>();
  std::future_status taking = std::future_status::deferred;
  log->setWakeUp([&log, &taking] {
    const auto taken = std::make_shared<std::promise<void>>();
    const std::future<void> done = taken->get_future();
    // Detached and owning the log, so that a wait that fails leaves nothing dangling.
    std::thread([log, taken] {
      std::vector<LoggedEvent> events;
      log->takeEvents(events);
      taken->set_value();
    }).detach();
    taking = done.wait_for(std::chrono::seconds(10));
  });
  log->record(fineEvent("uno", 1));
  EXPECT_EQ(taking, std::future_status::ready) << "the woken side could not take the events";
  log->setWakeUp(nullptr);
}

// Producers append numbered fines while consumers drain: every fine must come out of
// exactly one drain, and each producer's fines in the order it appended them.
TEST(EventLogTest, ConcurrentRecordsAndDrainsLoseAndDuplicateNothing) {
  EventLog log;
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kFinesPerProducer = 20000;

  std::atomic<int> producersLeft = kProducers;
  std::vector<std::vector<GameplayEvent>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int producer = 0; producer < kProducers; ++producer) {
    threads.emplace_back([producer, &producersLeft, &log] {
      for (int i = 0; i < kFinesPerProducer; ++i) {
        log.record(fineEvent(std::to_string(producer), i));
      }
      --producersLeft;
    });
  }
  for (auto& bodies : received) {
    threads.emplace_back([&bodies, &producersLeft, &log] {
      while (producersLeft > 0) {
        for (GameplayEvent& fine : log.drain()) bodies.push_back(std::move(fine));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (GameplayEvent& fine : log.drain()) received[0].push_back(std::move(fine));

  std::vector<std::vector<std::int64_t>> amountsByProducer(kProducers);
  for (const auto& bodies : received) {
    std::vector<std::int64_t> lastSeen(kProducers, -1);
    for (const GameplayEvent& fine : bodies) {
      const int producer = std::stoi(fine.offence);
      EXPECT_GT(fine.amount, lastSeen[producer]) << "out of order within one consumer";
      lastSeen[producer] = fine.amount;
      amountsByProducer[producer].push_back(fine.amount);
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
