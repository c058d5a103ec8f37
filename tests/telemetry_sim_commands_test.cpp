// The simulator's event commands, run in this process against the block they publish and
// read back as the monitor reads it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <string_view>

#include "capture/telemetry_block.h"
#include "tests/block_cleanup.h"
#include "tools/telemetry_sim.h"

namespace brantholm {
namespace {

class SimulatorCommandTest : public ::testing::Test {
 protected:
  // A flipping publisher keeps each flag where a command left it, for a poll to see.
  void SetUp() override {
    test::removeLeftoverBlock();
    for (const std::string_view command : {"hold 0", "create", "revision 12", "active 1"}) {
      ASSERT_EQ(runCommand(simulator_, command).text, "ok") << command;
    }
    OpenedView opened = openSharedMemory();
    ASSERT_TRUE(opened.view) << opened.error;
    view_ = opened.view;
    ASSERT_TRUE(detectEvents(view_, detector_).events.empty());
  }

  void TearDown() override {
    test::releaseView(view_);
    withdraw(simulator_);
  }

  std::vector<GameplayEvent> eventsAfter(std::string_view command) {
    EXPECT_EQ(runCommand(simulator_, command).text, "ok") << command;
    return detectEvents(view_, detector_).events;
  }

  Simulator simulator_;
  TelemetryView view_;
  EventDetector detector_;
};

TEST_F(SimulatorCommandTest, EachCommandSignalsItsEventWithItsFields) {
  struct Case {
    std::string_view game;
    std::string_view command;
    GameplayEvent expected;
  };
  const Case cases[] = {
      {"ets2", "fine 300 Luz roja", {EventType::fine, Game::ets2, 300, "Luz roja", {}, {}}},
      {"ats", "toll 15", {EventType::toll, Game::ats, 15, "", {}, {}}},
      {"2", "toll -1", {EventType::toll, Game::ats, -1, "", {}, {}}},
      {"7", "cancel 2500", {EventType::cancellation, Game::unknown, 2500, "", {}, {}}},
      {"ets2",
       "ferry 800 Calais Dover calais dover",
       {EventType::ferry, Game::ets2, 800, "", {"Calais", "Dover", "calais", "dover"}, {}}},
      {"ets2",
       "train 1200 Folkestone Calais folkestone calais",
       {EventType::train, Game::ets2, 1200, "", {"Folkestone", "Calais", "folkestone", "calais"}, {}}},
      {"ets2",
       "delivery 12345 420 0.125 812.5 600 1 0",
       {EventType::delivery, Game::ets2, 12345, "", {}, {420, 0.125f, 812.5f, 600, true, false}}},
      {"0", "delivery -5 0 1 0 0 0 1", {EventType::delivery, Game::unknown, -5, "", {}, {0, 1.0f, 0, 0, false, true}}},
  };
  for (const Case& c : cases) {
    // Another game is another session, whose flags are taken as they stand.
    EXPECT_TRUE(eventsAfter("game " + std::string(c.game)).empty());
    EXPECT_EQ(eventsAfter(c.command), std::vector{c.expected}) << c.command;
  }
}

TEST_F(SimulatorCommandTest, TheGameCanBePausedStoppedAndRunAgain) {
  const std::pair<std::string_view, GameState> steps[] = {
      {"pause 1", GameState::paused},
      {"active 0", GameState::stopped},
      {"active 1", GameState::paused},
      {"pause 0", GameState::running},
  };
  for (const auto& [command, state] : steps) {
    ASSERT_EQ(runCommand(simulator_, command).text, "ok") << command;
    EXPECT_EQ(detectEvents(view_, detector_).state, state) << command;
  }
}

TEST_F(SimulatorCommandTest, RefusesMalformedArgumentsWithTheirUsage) {
  struct Case {
    std::string_view command;
    std::string_view answer;
  };
  const std::string longName(65, 'x');
  const std::string tooLongFerry = "ferry 1 " + longName + " b c d";
  const Case cases[] = {
      {"game", "error: usage: game ets2|ats|N"},
      {"game ETS2", "error: usage: game ets2|ats|N"},
      {"pause", "error: usage: pause 0|1"},
      {"pause yes", "error: usage: pause 0|1"},
      {"toll", "error: usage: toll AMOUNT"},
      {"toll 1.5", "error: usage: toll AMOUNT"},
      {"cancel x", "error: usage: cancel PENALTY"},
      {"ferry 1 a b c", "error: usage: ferry AMOUNT FROM TO FROMID TOID"},
      {"ferry 1 a b c d e", "error: usage: ferry AMOUNT FROM TO FROMID TOID"},
      {"train x a b c d", "error: usage: train AMOUNT FROM TO FROMID TOID"},
      {"train 1 a  b c d", "error: usage: train AMOUNT FROM TO FROMID TOID"},
      {tooLongFerry, "error: a name or id takes at most 64 bytes in UTF-8"},
      {"delivery 1 2 0.5 3 4 1", "error: usage: delivery REVENUE XP DAMAGE KM MINUTES AUTOPARK AUTOLOAD"},
      {"delivery 1 2 half 3 4 1 0", "error: usage: delivery REVENUE XP DAMAGE KM MINUTES AUTOPARK AUTOLOAD"},
      {"delivery 1 2 0.5 3 -4 1 0", "error: usage: delivery REVENUE XP DAMAGE KM MINUTES AUTOPARK AUTOLOAD"},
      {"delivery 1 2 0.5 3 4 2 0", "error: usage: delivery REVENUE XP DAMAGE KM MINUTES AUTOPARK AUTOLOAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(runCommand(simulator_, c.command).text, c.answer) << c.command;
  EXPECT_TRUE(detectEvents(view_, detector_).events.empty()) << "a refused command signals nothing";
}

}  // namespace
}  // namespace brantholm
