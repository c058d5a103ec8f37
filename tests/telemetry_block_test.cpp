#include "capture/telemetry_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/event_log.h"
#include "capture/little_endian.h"
#include "platform/console.h"
#include "tests/fine_events.h"
#include "tests/private_block.h"
#include "tests/log_health.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

// A block written the way a publisher writes it.
struct FakeBlock {
  test::PrivateBlock storage;

  const TelemetryView& view() const { return storage.view(); }
  std::uint8_t* at(std::size_t offset) const { return storage.bytes() + offset; }
  void setActive(bool active) { *at(block::kTelemetryActive) = active ? 1 : 0; }
  void setPaused(bool paused) { *at(block::kPaused) = paused ? 1 : 0; }
  void setTimestamp(std::uint64_t timestamp) { toLittleEndian(timestamp, at(block::kTimestamp)); }
  void setFlag(EventType type, bool flag) { *at(block::flagOf(type)) = flag ? 1 : 0; }
  void setFlag(bool flag) { setFlag(EventType::fine, flag); }
  void setRevision(std::uint32_t revision) { toLittleEndian(revision, at(block::kPluginRevision)); }
  void setGame(std::uint32_t game) { toLittleEndian(game, at(block::kGame)); }
  void setAmount(EventType type, std::int64_t amount) {
    toLittleEndian(static_cast<std::uint64_t>(amount), at(block::amountOf(type)));
  }
  void setAmount(std::int64_t amount) { setAmount(EventType::fine, amount); }
  void setText(std::size_t offset, std::size_t width, std::string_view field) {
    std::memset(at(offset), 0, width);
    std::memcpy(at(offset), field.data(), field.size());
  }
  void setOffenceBytes(std::string_view field) { setText(block::kFineOffence, block::kFineOffenceWidth, field); }
  void setRoute(std::size_t offset, const TransportRoute& route) {
    const std::string_view texts[] = {route.from, route.to, route.fromId, route.toId};
    for (std::size_t i = 0; i < 4; ++i) setText(offset + i * block::kRouteTextWidth, block::kRouteTextWidth, texts[i]);
  }
  void setDelivery(const DeliveryDetails& delivery) {
    toLittleEndian(static_cast<std::uint32_t>(delivery.earnedXp), at(block::kDeliveryEarnedXp));
    toLittleEndian(std::bit_cast<std::uint32_t>(delivery.cargoDamage), at(block::kDeliveryCargoDamage));
    toLittleEndian(std::bit_cast<std::uint32_t>(delivery.distanceKm), at(block::kDeliveryDistanceKm));
    toLittleEndian(delivery.deliveryMinutes, at(block::kDeliveryMinutes));
    *at(block::kDeliveryAutoParked) = delivery.autoParked ? 1 : 0;
    *at(block::kDeliveryAutoLoaded) = delivery.autoLoaded ? 1 : 0;
  }
};

constexpr EventType kAllEventTypes[] = {EventType::fine,  EventType::toll,     EventType::ferry,
                                        EventType::train, EventType::delivery, EventType::cancellation};

std::size_t countOf(const Detection& detection, EventType type) {
  return std::ranges::count(detection.events, type, &GameplayEvent::type);
}

TEST(TextOfTest, EndsAtTheFirstZeroByteOrTheWidth) {
  struct Case {
    std::string field;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("\0abc", 4), ""},
      {"Exceso de velocidad", "Exceso de velocidad"},
      {std::string("ab\0cd", 5), "ab"},
      {"  spaces kept  ", "  spaces kept  "},
      {"\xff\xfe raw bytes", "\xff\xfe raw bytes"},
      {std::string(32, 'x'), std::string(32, 'x')},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.field.data());
    EXPECT_EQ(textOf({bytes, c.field.size()}), c.expected);
  }
}

struct Poll {
  bool active;
  bool flag;
  bool expectEvent;
  std::optional<std::uint32_t> revisionWritten = std::nullopt;  // by the publisher before this poll
};

struct DetectionCase {
  const char* name;
  std::uint32_t revision;
  std::vector<Poll> polls;
};

// Revisions up to 10 raise a flag for the length of one event; from 11 on (up to a
// plausible 255) the publisher toggles it once per event. A raised flag is an event at
// the first poll that sees it, the block's first live one too, and once only; a toggled
// flag is only taken in at the first poll, as at the first after inactivity. Each case
// runs for each of the six flags.
const DetectionCase kDetectionCases[] = {
    {"pulse held over many polls is one fine",
     10,
     {{true, false, false}, {true, true, true}, {true, true, false}, {true, true, false}, {true, true, false}}},
    {"pulse raised twice is two fines",
     10,
     {{true, false, false}, {true, true, true}, {true, false, false}, {true, true, true}}},
    {"pulse missed between two polls is no fine", 10, {{true, false, false}, {true, false, false}}},
    {"pulse up at activation is one fine",
     10,
     {{false, true, false},
      {false, true, false},
      {true, true, true},
      {true, true, false},
      {true, false, false},
      {true, true, true}}},
    {"pulse up at the first open is one fine",
     10,
     {{true, true, true}, {true, true, false}, {true, false, false}, {true, true, true}}},
    {"pulse up at the first open and held across inactivity is one fine",
     10,
     {{true, true, true},
      {false, true, false},
      {false, true, false},
      {true, true, false},
      {true, false, false},
      {true, true, true}}},
    {"pulse that ends and rises again while inactive is another fine",
     10,
     {{true, true, true}, {false, false, false}, {false, true, false}, {true, true, true}}},
    {"pulse held across inactivity is one fine",
     1,
     {{true, false, false},
      {true, true, true},
      {false, true, false},
      {true, true, false},
      {true, false, false},
      {true, true, true}}},
    {"no revision written means pulses", 0, {{true, false, false}, {true, true, true}, {true, true, false}}},
    {"revision of a block full of ones means pulses",
     0x01010101,
     {{true, false, false}, {true, true, true}, {true, true, false}}},
    {"revision 256 means pulses", 256, {{true, false, false}, {true, true, true}, {true, false, false}}},
    {"flip: flag set at activation is only remembered",
     11,
     {{true, true, false}, {true, true, false}, {true, false, true}, {true, false, false}, {true, true, true}}},
    {"flip: flag clear at activation is only remembered",
     255,
     {{true, false, false}, {true, true, true}, {true, true, false}, {true, false, true}}},
    {"flip: inactivity forgets the remembered flag",
     12,
     {{true, true, false}, {false, true, false}, {true, false, false}, {true, true, true}}},
    {"flip: no change while inactive", 11, {{false, false, false}, {false, true, false}, {false, false, false}}},
    // Two events between two polls toggle the flag back: neither can be told from none.
    {"flip: flag flipped twice between polls is no event",
     11,
     {{true, false, false}, {true, false, false}, {true, true, true}, {true, true, false}}},
    // Publishers that mark the block live before they write their revision.
    {"flip: revision written after activation",
     0,
     {{true, false, false}, {true, true, true, 12}, {true, false, true}, {true, false, false}, {true, true, true}}},
    {"pulse: revision written after activation",
     0,
     {{true, false, false}, {true, true, true, 10}, {true, true, false}, {true, false, false}, {true, true, true}}},
};

class EventDetectionTest : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(EventDetectionTest, ReportsEachNewEventOnce) {
  const DetectionCase& c = GetParam();
  for (const EventType type : kAllEventTypes) {
    FakeBlock block;
    block.setRevision(c.revision);
    EventDetector detector;
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      if (c.polls[i].revisionWritten) block.setRevision(*c.polls[i].revisionWritten);
      block.setActive(c.polls[i].active);
      block.setFlag(type, c.polls[i].flag);
      const Detection detection = detectEvents(block.view(), detector);
      EXPECT_TRUE(detection.readWhole) << "poll " << i;
      EXPECT_EQ(countOf(detection, type), c.polls[i].expectEvent ? 1u : 0u) << "poll " << i << ", type " << int(type);
      EXPECT_EQ(detection.events.size(), countOf(detection, type)) << "poll " << i << ", type " << int(type);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Revisions, EventDetectionTest, ::testing::ValuesIn(kDetectionCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

TEST(EventDetectionTest, ReadsOffenceAndAmountOfTheSignalledFine) {
  struct Case {
    std::string offence;
    std::int64_t amount;
  };
  const Case cases[] = {
      {"Exceso de velocidad", 1500},
      {"", -250},
      {std::string(32, 'O'), INT64_MIN},
      {"\xc3\x28 bad utf-8", INT64_MAX},
  };
  for (const Case& c : cases) {
    FakeBlock block;
    block.setActive(true);
    block.setOffenceBytes(c.offence);
    block.setAmount(c.amount);
    block.storage.bytes()[block::kFineOffence + block::kFineOffenceWidth] = 'z';  // the next field
    EventDetector detector;
    ASSERT_TRUE(detectEvents(block.view(), detector).events.empty());
    block.setFlag(true);
    const Detection detection = detectEvents(block.view(), detector);
    ASSERT_EQ(detection.events.size(), 1u);
    EXPECT_EQ(detection.events[0].offence, c.offence);
    EXPECT_EQ(detection.events[0].amount, c.amount);
  }
}

TransportRoute routeOf(std::string_view prefix) {
  return {.from = std::string(prefix) + " origen",
          .to = std::string(prefix) + " destino",
          .fromId = std::string(prefix) + "_a",
          .toId = std::string(prefix) + "_b"};
}

const DeliveryDetails kDelivery{.earnedXp = -7,
                                .cargoDamage = 0.25f,
                                .distanceKm = 1234.5f,
                                .deliveryMinutes = 600,
                                .autoParked = true,
                                .autoLoaded = false};

// Every field of the block that an event reads, each set to a value of its own, so that
// each event shows which it read.
void fillEveryField(FakeBlock& block) {
  for (const EventKind& kind : kEventKinds)
    block.setAmount(kind.type, 1000 + static_cast<std::int64_t>(kind.blockSlot));
  block.setOffenceBytes("Exceso de velocidad");
  block.setRoute(block::kFerryRoute, routeOf("ferry"));
  block.setRoute(block::kTrainRoute, routeOf("tren"));
  block.setDelivery(kDelivery);
}

TEST(EventDetectionTest, ReadsTheFieldsOfEachSignalledEventAndTheGame) {
  struct Case {
    std::uint32_t game;
    GameplayEvent expected;
  };
  const Case cases[] = {
      {1, {EventType::fine, Game::ets2, 1002, "Exceso de velocidad", {}, {}}},
      {2, {EventType::toll, Game::ats, 1003, "", {}, {}}},
      {1, {EventType::ferry, Game::ets2, 1004, "", routeOf("ferry"), {}}},
      {2, {EventType::train, Game::ats, 1005, "", routeOf("tren"), {}}},
      {1, {EventType::delivery, Game::ets2, 1001, "", {}, kDelivery}},
      {2, {EventType::cancellation, Game::ats, 1000, "", {}, {}}},
      {0, {EventType::toll, Game::unknown, 1003, "", {}, {}}},
      {3, {EventType::cancellation, Game::unknown, 1000, "", {}, {}}},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t revision : {10u, 12u}) {
      FakeBlock block;
      block.setRevision(revision);
      block.setGame(c.game);
      fillEveryField(block);
      block.setActive(true);
      EventDetector detector;
      ASSERT_TRUE(detectEvents(block.view(), detector).events.empty());

      block.setFlag(c.expected.type, true);
      const Detection detection = detectEvents(block.view(), detector);
      ASSERT_EQ(detection.events.size(), 1u) << int(c.expected.type);
      EXPECT_EQ(detection.events[0], c.expected) << int(c.expected.type) << ", revision " << revision;
    }
  }
}

TEST(EventDetectionTest, ReportsEventsSignalledTogetherInTheOrderOfTheirTypes) {
  FakeBlock block;
  block.setRevision(12);
  block.setActive(true);
  fillEveryField(block);
  EventDetector detector;
  ASSERT_TRUE(detectEvents(block.view(), detector).events.empty());

  block.setFlag(EventType::cancellation, true);
  block.setFlag(EventType::toll, true);
  block.setFlag(EventType::fine, true);
  const Detection detection = detectEvents(block.view(), detector);
  std::vector<EventType> types;
  for (const GameplayEvent& event : detection.events) types.push_back(event.type);
  EXPECT_EQ(types, (std::vector{EventType::fine, EventType::toll, EventType::cancellation}));
}

// Each poll tells the game the block names and what the game does; a pause is no new
// session, so what is signalled during it counts. A live game whose timestamp has moved
// and then stood still for five seconds is hung (stopped), and its fines still count; a
// timestamp that never moved (older publishers) tells nothing.
TEST(EventDetectionTest, TellsTheGameAndItsStateAtEachPoll) {
  struct Step {
    bool active;
    bool paused;
    std::uint32_t game;
    std::uint64_t timestamp;
    int second;  // when the poll is made
    bool toggleFine;
    GameState state;
    Game expectedGame;
    std::size_t events;
  };
  const Step steps[] = {
      {false, false, 2, 0, 0, false, GameState::stopped, Game::ats, 0},
      {true, false, 2, 0, 1, false, GameState::running, Game::ats, 0},
      {true, true, 2, 0, 2, true, GameState::paused, Game::ats, 1},
      {true, true, 2, 0, 3, false, GameState::paused, Game::ats, 0},
      {true, false, 2, 0, 4, true, GameState::running, Game::ats, 1},
      {false, true, 2, 0, 5, false, GameState::stopped, Game::ats, 0},
      {true, false, 0, 0, 6, false, GameState::running, Game::unknown, 0},
      {true, false, 1, 0, 7, false, GameState::running, Game::ets2, 0},
      {true, false, 1, 0, 20, false, GameState::running, Game::ets2, 0},    // never moved: no standstill
      {true, false, 1, 100, 21, false, GameState::running, Game::ets2, 0},  // moves
      {true, false, 1, 100, 25, false, GameState::running, Game::ets2, 0},  // still for 4 s
      {true, false, 1, 100, 26, true, GameState::stopped, Game::ets2, 1},   // 5 s: hung, its fine counts
      {true, false, 1, 100, 40, false, GameState::stopped, Game::ets2, 0},  // still hung
      {true, false, 1, 101, 41, false, GameState::running, Game::ets2, 0},  // moves again
      {true, true, 1, 101, 60, false, GameState::paused, Game::ets2, 0},    // paused: still by right
      {true, false, 1, 101, 64, false, GameState::running, Game::ets2, 0},  // 4 s after the pause
      {true, false, 1, 101, 65, false, GameState::stopped, Game::ets2, 0},  // 5 s after the pause
      {true, false, 1, 50, 66, false, GameState::running, Game::ets2, 0},   // back: a new session
      {true, false, 1, 50, 90, false, GameState::running, Game::ets2, 0},   // that has not moved
  };
  FakeBlock block;
  block.setRevision(12);
  EventDetector detector;
  const DetectionClock::time_point start = DetectionClock::now();
  bool fineFlag = false;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    block.setActive(step.active);
    block.setPaused(step.paused);
    block.setGame(step.game);
    block.setTimestamp(step.timestamp);
    if (step.toggleFine) block.setFlag(fineFlag = !fineFlag);
    const Detection detection = detectEvents(block.view(), detector, start + std::chrono::seconds(step.second));
    EXPECT_TRUE(detection.readWhole) << "step " << i;
    EXPECT_EQ(detection.state, step.state) << "step " << i;
    EXPECT_EQ(detection.game, step.expectedGame) << "step " << i;
    EXPECT_EQ(detection.events.size(), step.events) << "step " << i;
  }
}

// How a publisher's session can end and another begin between two polls.
enum class SessionChange { notLiveSpell, timestampBack, revisionChanged, gameChanged, reopened };

struct SessionCase {
  const char* name;
  std::uint32_t revision;  // up to 10 pulses, from 11 toggles
  std::size_t flagsUp;     // the first this many flags in block order are up (odd) when it changes
  SessionChange change;
  int times;         // how often the session changes before the next real event
  bool laidOutAnew;  // the new session's flags are zero, else they stay as they were
};

const SessionCase kSessionCases[] = {
    {"toggle restart in one go, one flag odd", 12, 1, SessionChange::timestampBack, 1, true},
    {"toggle restart in one go, three flags odd", 12, 3, SessionChange::timestampBack, 1, true},
    {"toggle restart in one go, six flags odd", 12, 6, SessionChange::timestampBack, 1, true},
    {"toggle restarted three times", 12, 3, SessionChange::timestampBack, 3, true},
    {"toggle restart while not live", 12, 3, SessionChange::notLiveSpell, 1, true},
    {"toggle flags odd across a not live spell", 12, 3, SessionChange::notLiveSpell, 1, false},
    {"toggle restart of another revision", 12, 3, SessionChange::revisionChanged, 1, true},
    {"toggle restart of another game", 12, 6, SessionChange::gameChanged, 1, true},
    {"toggle block reopened", 12, 3, SessionChange::reopened, 1, false},
    {"pulse held across one not live spell", 10, 1, SessionChange::notLiveSpell, 1, false},
    {"pulse held across three not live spells", 10, 1, SessionChange::notLiveSpell, 3, false},
    {"six pulses held across a not live spell", 10, 6, SessionChange::notLiveSpell, 1, false},
    {"pulse held across a restart", 10, 1, SessionChange::timestampBack, 1, false},
    {"pulse held across another revision", 10, 1, SessionChange::revisionChanged, 1, false},
    {"pulse held across another game", 10, 1, SessionChange::gameChanged, 1, false},
    {"pulse held while the block is reopened", 10, 1, SessionChange::reopened, 1, false},
};

// A publisher that runs: its timestamp goes on at every poll.
class RunningPublisher {
 public:
  explicit RunningPublisher(std::uint32_t revision) {
    block_.setRevision(revision);
    block_.setGame(1);
    block_.setActive(true);
  }

  FakeBlock& block() { return block_; }
  EventDetector& detector() { return detector_; }

  std::size_t poll() {
    timestamp_ += 16'000;
    block_.setTimestamp(timestamp_);
    const Detection detection = detectEvents(block_.view(), detector_);
    EXPECT_TRUE(detection.readWhole);
    return detection.events.size();
  }

  void restart() { timestamp_ /= 4; }

 private:
  FakeBlock block_;
  EventDetector detector_;
  std::uint64_t timestamp_ = 50'000'000;
};

void changeSession(RunningPublisher& publisher, SessionChange change, std::uint32_t revision) {
  FakeBlock& block = publisher.block();
  switch (change) {
    case SessionChange::notLiveSpell:
      block.setActive(false);
      EXPECT_EQ(publisher.poll(), 0u) << "not live";
      block.setActive(true);
      return;
    case SessionChange::timestampBack: return publisher.restart();
    case SessionChange::revisionChanged: {
      const std::uint32_t before =
          fromLittleEndian<std::uint32_t>([&](std::size_t i) { return *block.at(block::kPluginRevision + i); });
      const std::uint32_t other = revision <= 10 ? revision - 1 : revision + 1;  // in the same mode
      return block.setRevision(before == revision ? other : revision);
    }
    case SessionChange::gameChanged: return block.setGame(*block.at(block::kGame) == 1 ? 2 : 1);
    case SessionChange::reopened: publisher.detector() = detectorForNextBlock(publisher.detector()); return;
  }
}

class SessionChangeTest : public ::testing::TestWithParam<SessionCase> {};

// Whatever the flags show when a session begins, in the same block or in one opened
// again, tells of events from before it, already reported or from an earlier session:
// none is reported, and the next real event is.
TEST_P(SessionChangeTest, TakesTheFlagsOfANewSessionAsTheyStand) {
  const SessionCase& c = GetParam();
  RunningPublisher publisher(c.revision);
  FakeBlock& block = publisher.block();
  EXPECT_EQ(publisher.poll(), 0u) << "the first poll takes the flags in";
  for (std::size_t slot = 0; slot < c.flagsUp; ++slot) block.setFlag(kEventKinds[slot].type, true);
  EXPECT_EQ(publisher.poll(), c.flagsUp) << "the events before the change";

  for (int time = 0; time < c.times; ++time) {
    if (c.laidOutAnew) {
      for (std::size_t slot = 0; slot < kEventTypes; ++slot) block.setFlag(kEventKinds[slot].type, false);
    }
    changeSession(publisher, c.change, c.revision);
    EXPECT_EQ(publisher.poll(), 0u) << "change " << time;
    EXPECT_EQ(publisher.poll(), 0u) << "after change " << time;
  }

  const EventType next = kEventKinds[0].type;
  const bool up = *block.at(block::flagOf(next)) != 0;
  if (c.revision <= 10 && up) {
    block.setFlag(next, false);
    EXPECT_EQ(publisher.poll(), 0u) << "the held pulse ends";
  }
  block.setFlag(next, c.revision <= 10 || !up);
  EXPECT_EQ(publisher.poll(), 1u) << "the first real event";
}

INSTANTIATE_TEST_SUITE_P(Changes, SessionChangeTest, ::testing::ValuesIn(kSessionCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

TEST(FineConsoleLineTest, QuotesTheOffenceAndPrintsTheAmountInDecimal) {
  EXPECT_EQ(fineConsoleLine(fineEvent("Exceso de velocidad", 1500)),
            R"([velkor] multa: offence="Exceso de velocidad" amount=1500)");
  EXPECT_EQ(fineConsoleLine(fineEvent("", -42)), R"([velkor] multa: offence="" amount=-42)");
  EXPECT_EQ(fineConsoleLine(fineEvent("a\"b\\\xff", 0)), R"([velkor] multa: offence="a\"b\\\xff" amount=0)");
}

// Every event goes to the stream; the drain and the console get the fines alone.
TEST(PollTest, RecordsEachEventAndPrintsOneLinePerFine) {
  FakeBlock block;
  block.setActive(true);
  block.setOffenceBytes("Semáforo en rojo");
  block.setAmount(-300);
  block.setAmount(EventType::toll, 15);
  EventDetector detector;
  EventLog log;
  ASSERT_TRUE(poll(block.view(), detector, log));
  log.setWakeUp([] {});
  block.setFlag(true);
  block.setFlag(EventType::toll, true);

  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(poll(block.view(), detector, log));
  waitForConsole();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(log.drain(), (std::vector{fineEvent("Semáforo en rojo", -300)}));
  EXPECT_EQ(printed, "[velkor] multa: offence=\"Semáforo en rojo\" amount=-300\n");
  std::vector<LoggedEvent> events;
  log.takeEvents(events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.type, EventType::fine);
  EXPECT_EQ(events[1].event.type, EventType::toll);
  EXPECT_EQ(events[1].number, 2u);
  log.setWakeUp(nullptr);
}

// The stream's health event names the game and what it does: each change that a poll
// reads is told to the log once.
TEST(PollTest, TellsTheLogEachChangeOfTheGameOrItsState) {
  FakeBlock block;
  block.setGame(2);
  block.setActive(true);
  EventDetector detector;
  EventLog log;
  brantholm::testutil::setConnected(log, true, Game::ets2);
  log.setWakeUp([] {});
  const auto pollTwice = [&] {
    EXPECT_TRUE(poll(block.view(), detector, log));
    EXPECT_TRUE(poll(block.view(), detector, log));
  };
  pollTwice();
  block.setPaused(true);
  pollTwice();
  block.setActive(false);
  pollTwice();
  std::vector<LoggedEvent> events;
  log.takeEvents(events);
  std::vector<Health> told;
  for (const LoggedEvent& event : events) told.push_back(event.health);
  EXPECT_EQ(told, (std::vector<Health>{{Game::ats, GameState::running, std::nullopt},
                                       {Game::ats, GameState::paused, std::nullopt},
                                       {Game::ats, GameState::stopped, std::nullopt}}));
  EXPECT_EQ(log.state(), GameState::stopped);
  EXPECT_TRUE(log.connected()) << "the block is still open";
  log.setWakeUp(nullptr);
}

}  // namespace
}  // namespace brantholm
