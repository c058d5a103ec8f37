// The event stream apart from sockets: the bytes of each event in each framing, and
// what a new or resuming subscriber is given.
#include "service/events/event_filter.h"
#include "service/events/event_json.h"
#include "service/events/event_stream.h"
#include "service/events/resume_point.h"
#include "service/routes.h"
#include "service/server/connection_protocol.h"
#include "service/server/event_framing.h"
#include "service/server/topic.h"
#include "tests/fine_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <tuple>
#include <utility>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace brantholm {
namespace {

using testutil::fineEvent;

using namespace std::chrono_literals;

// 2026-12-16T21:30:05.123Z
const std::chrono::system_clock::time_point kAt{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 21h + 30min +
                                                5s + 123ms};

GameplayEvent eventOf(EventType type, std::int64_t amount, Game game = Game::unknown) {
  GameplayEvent event;
  event.type = type;
  event.game = game;
  event.amount = amount;
  return event;
}

GameplayEvent fineOf(std::string offence, std::int64_t amount, Game game = Game::ets2) {
  GameplayEvent fine = eventOf(EventType::fine, amount, game);
  fine.offence = std::move(offence);
  return fine;
}

std::string gameplayJson(const GameplayEvent& event, std::string_view id = "0a1b2c3d4e5f-7") {
  std::string json;
  appendGameplayJson(json, id, event, kAt);
  return json;
}

std::string healthJson(const Health& health) {
  std::string json;
  appendHealthJson(json, health);
  return json;
}

Health running(Game game = Game::unknown) {
  return {.game = game, .state = GameState::running, .problem = std::nullopt};
}

struct JsonCase {
  const char* what;
  std::string json;
  std::string expected;
};

TEST(EventBytesTest, EachKindSaysItsFieldsAfterTypeAndIdAndThenCurrencyAndTime) {
  GameplayEvent ferry = eventOf(EventType::ferry, 350, Game::ats);
  ferry.route = {"Señal \"A\"", "Le <Havre>", "calais", "le_havre"};
  GameplayEvent train = ferry;
  train.type = EventType::train;
  train.game = Game::unknown;
  GameplayEvent delivery = eventOf(EventType::delivery, 12345, Game::ets2);
  delivery.delivery = {.earnedXp = 420,
                       .cargoDamage = 0.1f,
                       .distanceKm = 1234.5f,
                       .deliveryMinutes = 611,
                       .autoParked = true,
                       .autoLoaded = false};
  std::string gap;
  appendGapJson(gap, 12);
  const std::string tail = R"(,"at":"2026-12-16T21:30:05.123Z"})";
  const std::vector<JsonCase> cases = {
      {"fine", gameplayJson(fineOf("Señal \"A\"\n<b>", -120)),
       R"({"type":"fine","id":"0a1b2c3d4e5f-7","offence":"Señal \"A\"\n\u003cb\u003e","amount":-120,"currency":"EUR")" +
           tail},
      {"empty offence", gameplayJson(fineOf("", 0, Game::unknown)),
       R"({"type":"fine","id":"0a1b2c3d4e5f-7","offence":"","amount":0,"currency":null)" + tail},
      {"toll", gameplayJson(eventOf(EventType::toll, 15, Game::ats)),
       R"({"type":"toll","id":"0a1b2c3d4e5f-7","amount":15,"currency":"USD")" + tail},
      {"ferry", gameplayJson(ferry),
       R"({"type":"ferry","id":"0a1b2c3d4e5f-7","amount":350,"from":"Señal \"A\"","to":"Le \u003cHavre\u003e",)"
       R"("fromId":"calais","toId":"le_havre","currency":"USD")" +
           tail},
      {"train", gameplayJson(train),
       R"({"type":"train","id":"0a1b2c3d4e5f-7","amount":350,"from":"Señal \"A\"","to":"Le \u003cHavre\u003e",)"
       R"("fromId":"calais","toId":"le_havre","currency":null)" +
           tail},
      {"delivery", gameplayJson(delivery),
       R"({"type":"delivery","id":"0a1b2c3d4e5f-7","revenue":12345,"earnedXp":420,"cargoDamage":0.1,)"
       R"("distanceKm":1234.5,"deliveryMinutes":611,"autoParked":true,"autoLoaded":false,"currency":"EUR")" +
           tail},
      {"cancellation", gameplayJson(eventOf(EventType::cancellation, -5000, Game::ets2)),
       R"({"type":"cancellation","id":"0a1b2c3d4e5f-7","penalty":-5000,"currency":"EUR")" + tail},
      {"health, no block", healthJson({}),
       R"({"type":"health","connected":false,"game":null,"state":"waiting","problem":null})"},
      {"health, ets2", healthJson(running(Game::ets2)),
       R"({"type":"health","connected":true,"game":"ets2","state":"running","problem":null})"},
      {"health, ats paused", healthJson({Game::ats, GameState::paused, std::nullopt}),
       R"({"type":"health","connected":true,"game":"ats","state":"paused","problem":null})"},
      {"health, stopped, unknown game", healthJson({Game::unknown, GameState::stopped, std::nullopt}),
       R"({"type":"health","connected":true,"game":null,"state":"stopped","problem":null})"},
      {"health, access denied",
       healthJson({Game::unknown, GameState::waiting,
                   BlockProblem{ProblemReason::accessDenied, "OpenFileMapping: Acceso \"denegado\".\r\n"}}),
       R"({"type":"health","connected":false,"game":null,"state":"waiting",)"
       R"("problem":{"reason":"access-denied","system":"OpenFileMapping: Acceso \"denegado\".\r\n"}})"},
      {"health, too small",
       healthJson({Game::unknown, GameState::waiting,
                   BlockProblem{ProblemReason::tooSmall, "shm_open: the block holds 1024 bytes, fewer than 32768", 1024,
                                false, 32768}}),
       R"({"type":"health","connected":false,"game":null,"state":"waiting",)"
       R"("problem":{"reason":"too-small","system":"shm_open: the block holds 1024 bytes, fewer than 32768",)"
       R"("size":1024,"sizeAtMost":false,"needed":32768}})"},
      {"health, too small, in whole pages",
       healthJson({Game::unknown, GameState::waiting,
                   BlockProblem{ProblemReason::tooSmall, "MapViewOfFile: Access denied.", 4096, true, 32768}}),
       R"({"type":"health","connected":false,"game":null,"state":"waiting",)"
       R"("problem":{"reason":"too-small","system":"MapViewOfFile: Access denied.",)"
       R"("size":4096,"sizeAtMost":true,"needed":32768}})"},
      {"gap", gap, R"({"type":"gap","missed":12})"},
  };
  for (const JsonCase& c : cases) EXPECT_EQ(c.json, c.expected) << c.what;
}

struct NumberCase {
  float value;
  std::string_view expected;
};

TEST(EventBytesTest, FloatsAreTheShortestTextThatReadsBackTheSame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const std::vector<NumberCase> cases = {{0.0f, "0"},       {1.0f, "1"},
                                         {0.1f, "0.1"},     {0.33333334f, "0.33333334"},
                                         {1e-7f, "1e-07"},  {16777216.0f, "16777216"},
                                         {-0.5f, "-0.5"},   {nan, "null"},
                                         {infinity, "null"}};
  for (const NumberCase& c : cases) {
    GameplayEvent delivery = eventOf(EventType::delivery, 0);
    delivery.delivery.cargoDamage = c.value;
    const std::string json = gameplayJson(delivery);
    EXPECT_NE(json.find(",\"cargoDamage\":" + std::string(c.expected) + ","), std::string::npos) << json;
  }
}

struct TimeCase {
  std::chrono::system_clock::time_point at;
  std::string_view expected;
};

TEST(EventBytesTest, TimesAreUtcToTheMillisecond) {
  using std::chrono::sys_days;
  using std::chrono::year;
  const std::vector<TimeCase> cases = {
      {kAt, "2026-12-16T21:30:05.123Z"},
      {std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms + 999us, "2024-02-29T23:59:59.999Z"},
      {sys_days{year{1969} / 12 / 31} + 1ms, "1969-12-31T00:00:00.001Z"},
      {sys_days{year{2027} / 1 / 1} - 1ms, "2026-12-31T23:59:59.999Z"},
  };
  for (const TimeCase& c : cases) {
    std::string out = "at ";
    appendTimestamp(out, c.at);
    EXPECT_EQ(out, "at " + std::string(c.expected));
  }
}

// The bytes of one event as SSE text, as an HTTP chunk, and as a WebSocket frame.
std::string sseText(std::string_view name, std::string_view id, std::string_view json) {
  std::string text = "event: " + std::string(name) + "\n";
  if (!id.empty()) text += "id: " + std::string(id) + "\n";
  return text + "data: " + std::string(json) + "\n\n";
}

std::string chunk(const std::string& event) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", event.size());
  return size + std::string("\r\n") + event + "\r\n";
}

std::string textFrame(std::string_view json) {
  std::string frame = "\x81";
  if (json.size() < 126) {
    frame += static_cast<char>(json.size());
  } else {
    frame += '\x7E';
    frame += static_cast<char>(json.size() >> 8);
    frame += static_cast<char>(json.size() & 0xFF);
  }
  return frame + std::string(json);
}

TEST(EventBytesTest, EachKindInEachFramingIsNamedAfterItsType) {
  const std::string id = "0a1b2c3d4e5f-7";
  GameplayEvent ferry = eventOf(EventType::ferry, 350);
  ferry.route = {std::string(40, 'f'), std::string(40, 't'), "a", "b"};
  const std::vector<std::tuple<std::string_view, std::string_view, std::string>> kinds = {
      {"fine", id, gameplayJson(fineOf("Exceso de velocidad", 120))},
      {"toll", id, gameplayJson(eventOf(EventType::toll, 15))},
      {"ferry", id, gameplayJson(ferry)},
      {"train", id, gameplayJson(eventOf(EventType::train, 10))},
      {"delivery", id, gameplayJson(eventOf(EventType::delivery, 12345))},
      {"cancellation", id, gameplayJson(eventOf(EventType::cancellation, 5000))},
      {"health", "", healthJson(running(Game::ets2))},
      {"gap", "", R"({"type":"gap","missed":3})"},
  };
  for (const auto& [name, eventId, json] : kinds) {
    const std::string text = sseText(name, eventId, json);
    const std::vector<std::pair<EventFraming, std::string>> framings = {{EventFraming::sseUntilClose, text},
                                                                        {EventFraming::sseChunked, chunk(text)},
                                                                        {EventFraming::webSocket, textFrame(json)}};
    for (const auto& [framing, expected] : framings) {
      std::string out = "before";
      appendFramedEvent(out, framing, name, eventId, json);
      EXPECT_EQ(out, "before" + expected) << name << " in framing " << static_cast<int>(framing);
    }
  }
}

struct FilterCase {
  std::string_view target;
  std::optional<EventTypeSet> expected;  // nothing when refused
};

// Spelt as the overlay takes its options: any case, blanks around the names, plurals,
// and the parameter's own name in any case.
TEST(EventFilterTest, TheEventsParameterNamesTypesOrAllAndAnUnknownOneIsRefused) {
  const EventTypeSet toll = setOf(EventType::toll);
  const EventTypeSet ferry = setOf(EventType::ferry);
  const std::vector<FilterCase> cases = {
      {"/events", kFinesOnly},
      {"/events?after=x-1", kFinesOnly},
      {"/events?events=", kFinesOnly},
      {"/events?events=,", kFinesOnly},
      {"/events?events=+,%20,", kFinesOnly},
      {"/events?eventsx=toll", kFinesOnly},
      {"/events?events=toll", toll},
      {"/events?events=toll,ferry", toll | ferry},
      {"/events?events=toll%2Cferry&after=x-1", toll | ferry},
      {"/events?after=x-1&events=ferry,toll,ferry", toll | ferry},
      {"/events?events=toll,,ferry,", toll | ferry},
      {"/events?events=all", kAllEventTypes},
      {"/events?events=ALL", kAllEventTypes},
      {"/events?events=fine,all", kAllEventTypes},
      {"/events?events=fine,toll,ferry,train,delivery,cancellation", kAllEventTypes},
      {"/events?events=fines,tolls,ferries,trains,deliveries,cancellations", kAllEventTypes},
      {"/events?events=toll&events=fine", toll},
      {"/events?Events=all", kAllEventTypes},
      {"/events?EVENTS=toll&events=fine", toll},
      {"/events?events=Toll", toll},
      {"/events?events=tolls,TOLL,Tolls", toll},
      {"/events?events=FERRIES", ferry},
      {"/events?events=%20toll", toll},
      {"/events?events=fine%20,%20toll", kFinesOnly | toll},
      {"/events?events=+toll+,+ferry%09", toll | ferry},
      {"/events?events=toll+ferry", std::nullopt},
      {"/events?events=%2Btoll", std::nullopt},
      {"/events?events=ferrys", std::nullopt},
      {"/events?events=tollss", std::nullopt},
      {"/events?events=alls", std::nullopt},
      {"/events?events=toll,health", std::nullopt},
      {"/events?events=gap", std::nullopt},
      {"/events?events=toll%2", std::nullopt},
      {"/events?events=fine%00", std::nullopt},
  };
  for (const FilterCase& c : cases) {
    const EventTypesAsked asked = eventTypesAsked(c.target);
    EXPECT_EQ(asked.refusal.has_value(), !c.expected) << c.target << ": " << asked.refusal.value_or("");
    if (c.expected) {
      EXPECT_EQ(asked.types, *c.expected) << c.target;
    }
  }
}

// What follows from the table of kinds: a bit of its own for each, its name taken alone
// in any case, and the refusal listing every name.
TEST(EventFilterTest, EachKindIsNamedAloneAndListedInTheRefusal) {
  const std::string refusal = unknownEventTypesText(parseEventTypes("x"));
  EXPECT_TRUE(refusal.starts_with("unknown event type in events=: \"x\"; accepted: ")) << refusal;
  EXPECT_TRUE(refusal.ends_with(", all\n")) << refusal;
  EXPECT_EQ(std::ranges::count(refusal, '\n'), 1) << refusal;
  EventTypeSet every = 0;
  for (const EventKind& kind : kEventKinds) {
    std::string upper(kind.name);
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(c - 'a' + 'A'); });
    for (const std::string_view name : {kind.name, std::string_view(upper)}) {
      const EventTypeList list = parseEventTypes(name);
      EXPECT_EQ(list.types, setOf(kind.type)) << name;
      EXPECT_TRUE(list.unknownWords.empty()) << name;
    }
    EXPECT_EQ(every & setOf(kind.type), 0) << kind.name;
    every |= setOf(kind.type);
    EXPECT_NE(refusal.find(" " + std::string(kind.name) + ","), std::string::npos) << kind.name;
  }
  EXPECT_EQ(every, kAllEventTypes);
}

struct RefusalCase {
  std::string target;
  std::string echoed;  // what the refusal names, between its colon and its semicolon
};

// The refusal names each unknown word once, as given and JSON-quoted, in the order
// given; a hostile list gets an answer no longer than a few words.
TEST(EventFilterTest, TheRefusalNamesEachUnknownWordOnceAndStaysShort) {
  std::string manyWords;
  for (char c = 'a'; c <= 'l'; ++c) manyWords += std::string(1, c) + ",";
  const std::vector<RefusalCase> cases = {
      {"/events?events=finez,tol", R"("finez", "tol")"},
      {"/events?events=fine,Finez,+tol,FINEZ,toll,tol,finez", R"("Finez", "tol")"},
      {"/events?events=toll+ferry", R"("toll ferry")"},
      {"/events?events=%3Cb%3E%22%5C,%C3%A9t%C3%A9", R"("\u003cb\u003e\"\\", "été")"},
      {"/events?events=%FF,fine%00", R"("\ufffd", "fine\u0000")"},
      {"/events?events=fine,%zz", R"("fine,%zz")"},
      {"/events?events=" + std::string(40, 'x'), "\"" + std::string(32, 'x') + "…\""},
      {"/events?events=" + std::string(31, 'x') + "%C3%A9" + std::string(8, 'x'), "\"" + std::string(31, 'x') + "…\""},
      {"/events?events=" + manyWords, R"("a", "b", "c", "d", "e", "f", "g", "h", …)"},
  };
  for (const RefusalCase& c : cases) {
    const EventTypesAsked asked = eventTypesAsked(c.target);
    EXPECT_EQ(asked.refusal, "unknown event type in events=: " + c.echoed +
                                 "; accepted: fine, toll, ferry, train, delivery, cancellation, all\n")
        << c.target;
  }

  std::string hostile = "/events?events=";
  std::string controls;
  for (int i = 0; i < 40; ++i) controls += "%01";
  for (int i = 0; hostile.size() < 8000; ++i) hostile += controls + std::to_string(i) + ",";
  const EventTypesAsked asked = eventTypesAsked(hostile);
  ASSERT_TRUE(asked.refusal);
  EXPECT_LT(asked.refusal->size(), 2048u);
  EXPECT_TRUE(asked.refusal->ends_with(", …; accepted: fine, toll, ferry, train, delivery, cancellation, all\n"));
}

struct ResumePointCase {
  const char* what;
  std::string header;  // Last-Event-ID, "" when empty or not sent
  std::string target;
  std::optional<std::string> expected;
};

TEST(ResumePointTest, TheHeaderThenTheAfterParameterNameTheLastEventAndEmptyNamesNone) {
  const std::vector<ResumePointCase> cases = {
      {"neither", "", "/events", std::nullopt},
      {"after", "", "/events?after=0a1b2c3d4e5f-7", "0a1b2c3d4e5f-7"},
      {"after, encoded, among others", "", "/events?x=1&after=0a1b2c3d4e5f%2D7&after=9", "0a1b2c3d4e5f-7"},
      {"empty after", "", "/events?after=", std::nullopt},
      {"empty after among others", "", "/events?after=&x=1", std::nullopt},
      {"after without a value", "", "/events?after", std::nullopt},
      {"a longer name", "", "/events?afterwards=1", std::nullopt},
      {"after cut short", "", "/events?after=%2", std::nullopt},
      {"header", "0a1b2c3d4e5f-9", "/events", "0a1b2c3d4e5f-9"},
      {"header before after", "0a1b2c3d4e5f-9", "/events?after=0a1b2c3d4e5f-7", "0a1b2c3d4e5f-9"},
  };
  for (const ResumePointCase& c : cases) {
    EXPECT_EQ(lastEventIdOf({.target = c.target, .lastEventId = c.header}), c.expected) << c.what;
  }
}

// A stream fed events made here, with the subscriber's view of it as plain SSE text.
class EventStreamTest : public ::testing::Test {
 protected:
  static std::chrono::system_clock::time_point atOf(std::uint64_t number) {
    return kAt + std::chrono::milliseconds(number);
  }

  void add(GameplayEvent event) {
    waiting_.push_back({.number = ++recorded_, .event = std::move(event), .at = atOf(recorded_), .health = {}});
    typesByNumber_.push_back(waiting_.back().event.type);
  }

  void record(int count, const std::string& offence = "f") {
    for (int i = 0; i < count; ++i) add(fineOf(offence, static_cast<std::int64_t>(recorded_ + 1)));
    stream_.pull();
  }

  void record(std::initializer_list<EventType> types) {
    for (const EventType type : types) add(eventOf(type, 7, Game::ats));
    stream_.pull();
  }

  void setHealth(const Health& health) {
    waiting_.push_back({.number = 0, .event = {}, .at = kAt, .health = health});
    stream_.pull();
  }

  std::string_view runToken() const { return publisher_->runToken(); }
  std::string id(std::uint64_t number) const { return std::string(runToken()) + "-" + std::to_string(number); }

  // The events a subscriber at `cursor` is given next, up to `most` bytes.
  std::string next(StreamCursor& cursor, std::size_t most = 1 << 30) const {
    std::string out;
    stream_.appendNextEvents(cursor, out, most);
    return out;
  }

  // Everything a new subscriber of `types` is given up to the live end.
  std::string firstEvents(std::optional<std::string_view> lastEventId, EventTypeSet types = kFinesOnly) {
    std::string out;
    StreamCursor cursor = stream_.subscribe(EventFraming::sseUntilClose, types, lastEventId, out);
    return out + next(cursor);
  }

  std::string event(std::uint64_t number, const GameplayEvent& what) const {
    std::string json;
    appendGameplayJson(json, id(number), what, atOf(number));
    std::string out;
    appendFramedEvent(out, EventFraming::sseUntilClose, nameOf(what.type), id(number), json);
    return out;
  }

  std::string fineEvent(std::uint64_t number, const std::string& offence = "f") const {
    return event(number, fineOf(offence, static_cast<std::int64_t>(number)));
  }

  std::string fineEvents(std::uint64_t first, std::uint64_t last, const std::string& offence = "f") const {
    std::string out;
    for (std::uint64_t number = first; number <= last; ++number) out += fineEvent(number, offence);
    return out;
  }

  // The events numbered `first` to `last` among those `record` made of types.
  std::string eventsOf(EventTypeSet types, std::uint64_t first, std::uint64_t last) const {
    std::string out;
    for (std::uint64_t number = first; number <= last; ++number) {
      const EventType type = typesByNumber_[number - 1];
      if ((setOf(type) & types) != 0) out += event(number, eventOf(type, 7, Game::ats));
    }
    return out;
  }

  std::vector<LoggedEvent> waiting_;
  std::vector<EventType> typesByNumber_;
  std::shared_ptr<EventStream> publisher_ = std::make_shared<EventStream>(GameFeed{
      .setWakeUp = [](std::function<void()>) {},
      .takeEvents =
          [this](std::vector<LoggedEvent>& events) {
            events.clear();
            events.swap(waiting_);
          },
      .health = {},
  });
  Topic stream_{topicFeedOf(publisher_)};
  std::uint64_t recorded_ = 0;
};

std::string gapOf(std::uint64_t missed) {
  return "event: gap\ndata: {\"type\":\"gap\",\"missed\":" + std::to_string(missed) + "}\n\n";
}

const std::string kConnectedFalse =
    "event: health\ndata: " +
    std::string(R"({"type":"health","connected":false,"game":null,"state":"waiting","problem":null})") + "\n\n";
const std::string kConnectedTrue =
    "event: health\ndata: " +
    std::string(R"({"type":"health","connected":true,"game":null,"state":"running","problem":null})") + "\n\n";
// An offence each of whose bytes is escaped: a thousand such fines outweigh the backlog.
const std::string kLongOffence(32, '<');

TEST_F(EventStreamTest, ANewSubscriberGetsTheHealthThenLiveEventsInOrder) {
  record(2);
  std::string out;
  StreamCursor cursor = stream_.subscribe(EventFraming::sseUntilClose, kFinesOnly, std::nullopt, out);
  EXPECT_EQ(out, kConnectedFalse) << "no replay without a last event id";

  record(1);
  setHealth(running());
  setHealth(running());  // not a change
  record(1);
  const std::string live = fineEvent(3) + kConnectedTrue + fineEvent(4);
  EXPECT_EQ(stream_.backlog(cursor), live.size());
  StreamCursor copy = cursor;
  EXPECT_EQ(next(copy), live);
  copy = cursor;
  EXPECT_EQ(next(copy, 1), fineEvent(3)) << "at least one whole event";
  copy = cursor;
  EXPECT_EQ(next(copy, fineEvent(3).size() + kConnectedTrue.size() + 1), fineEvent(3) + kConnectedTrue)
      << "only whole events";
  EXPECT_EQ(next(copy), fineEvent(4)) << "from where the last left off";
  EXPECT_EQ(stream_.backlog(copy), 0u);
  EXPECT_EQ(firstEvents(std::nullopt), kConnectedTrue) << "the health a subscriber starts with is the current one";
}

TEST_F(EventStreamTest, TheHealthSaysTheGameOnceTheBlockIsOpen) {
  std::string out;
  StreamCursor cursor = stream_.subscribe(EventFraming::webSocket, kFinesOnly, std::nullopt, out);
  const Health paused{Game::ats, GameState::paused, std::nullopt};
  const Health tooSmall{Game::unknown, GameState::waiting, BlockProblem{ProblemReason::tooSmall, "too small"}};
  setHealth(running(Game::ets2));
  setHealth(running(Game::ats));  // another game's block, as the block reopens
  setHealth(paused);
  setHealth({});
  setHealth(tooSmall);
  EXPECT_EQ(next(cursor), textFrame(healthJson(running(Game::ets2))) + textFrame(healthJson(running(Game::ats))) +
                              textFrame(healthJson(paused)) + textFrame(healthJson({})) +
                              textFrame(healthJson(tooSmall)));
  setHealth(paused);
  out.clear();
  (void)stream_.subscribe(EventFraming::webSocket, kFinesOnly, std::nullopt, out);
  EXPECT_EQ(out, textFrame(R"({"type":"health","connected":true,"game":"ats","state":"paused","problem":null})"));
}

TEST_F(EventStreamTest, ASubscriberIsGivenTheTypesItAskedForAndEveryHealth) {
  std::string out;
  StreamCursor tolls = stream_.subscribe(EventFraming::sseUntilClose, setOf(EventType::toll), std::nullopt, out);
  StreamCursor fines = stream_.subscribe(EventFraming::sseUntilClose, kFinesOnly, std::nullopt, out);
  StreamCursor all = stream_.subscribe(EventFraming::sseUntilClose, kAllEventTypes, std::nullopt, out);
  record({EventType::fine, EventType::toll, EventType::ferry, EventType::train});
  setHealth(running());
  record({EventType::delivery, EventType::cancellation, EventType::toll, EventType::fine});
  EXPECT_EQ(next(tolls),
            eventsOf(setOf(EventType::toll), 1, 4) + kConnectedTrue + eventsOf(setOf(EventType::toll), 5, 8));
  EXPECT_EQ(next(fines), eventsOf(kFinesOnly, 1, 4) + kConnectedTrue + eventsOf(kFinesOnly, 5, 8));
  EXPECT_EQ(next(all), eventsOf(kAllEventTypes, 1, 4) + kConnectedTrue + eventsOf(kAllEventTypes, 5, 8));
  EXPECT_EQ(stream_.backlog(tolls), 0u) << "past the events it skipped";

  StreamCursor nothingYet = stream_.subscribe(EventFraming::sseUntilClose, setOf(EventType::ferry), std::nullopt, out);
  record({EventType::fine, EventType::toll});
  EXPECT_EQ(next(nothingYet), "");
  EXPECT_EQ(stream_.backlog(nothingYet), 0u) << "what it does not ask for is not owed";
}

TEST_F(EventStreamTest, AResumingSubscriberGetsWhatItMissedAndNothingTwice) {
  record(2);
  setHealth(running());
  record(3);
  EXPECT_EQ(firstEvents(id(2)), kConnectedTrue + fineEvents(3, 5));
  EXPECT_EQ(firstEvents(id(5)), kConnectedTrue) << "up to date";
  EXPECT_EQ(firstEvents(id(0)), kConnectedTrue + fineEvents(1, 5)) << "health changes are not replayed";
}

TEST_F(EventStreamTest, AResumeWithTypesReplaysThoseAfterTheNamedId) {
  record({EventType::fine, EventType::toll, EventType::ferry, EventType::toll, EventType::delivery, EventType::fine});
  const EventTypeSet tollsAndFerries = setOf(EventType::toll) | setOf(EventType::ferry);
  EXPECT_EQ(firstEvents(id(2), tollsAndFerries), kConnectedFalse + eventsOf(tollsAndFerries, 3, 6));
  EXPECT_EQ(firstEvents(id(1), kAllEventTypes), kConnectedFalse + eventsOf(kAllEventTypes, 2, 6));
  EXPECT_EQ(firstEvents(id(1)), kConnectedFalse + eventsOf(kFinesOnly, 2, 6));
  EXPECT_EQ(firstEvents(id(4), setOf(EventType::cancellation)), kConnectedFalse);
}

TEST_F(EventStreamTest, AnIdOfAnotherRunOrNoneOfOursReplaysEveryHeldFine) {
  record(3);
  const std::string everything = kConnectedFalse + fineEvents(1, 3);
  for (const std::string& lastEventId :
       {std::string("000000000000-2"), std::string("anything"), std::string(""), id(4), std::string(runToken()) + "-",
        std::string(runToken()) + "-2x", std::string(runToken()) + "+2", std::string(runToken())}) {
    EXPECT_EQ(firstEvents(lastEventId), everything) << '"' << lastEventId << '"';
  }
}

class HeldFinesTest : public EventStreamTest, public ::testing::WithParamInterface<std::string> {};

// Short fines, and fines whose held bytes outweigh the backlog many times.
INSTANTIATE_TEST_SUITE_P(ShortAndLong, HeldFinesTest, ::testing::Values(std::string("f"), kLongOffence));

TEST_P(HeldFinesTest, FinesNoLongerHeldAreAnnouncedAsAGapBeforeTheReplay) {
  record(kHeldRecords + 5, GetParam());
  const std::string held = fineEvents(6, kHeldRecords + 5, GetParam());
  EXPECT_EQ(firstEvents(id(3)), kConnectedFalse + gapOf(2) + held);
  EXPECT_EQ(firstEvents(id(5)), kConnectedFalse + held) << "fine 5 was the last one missing";
  EXPECT_EQ(firstEvents("000000000000-9"), kConnectedFalse + gapOf(5) + held) << "this run's first fines are gone";
}

struct MissedCase {
  const char* what;
  EventTypeSet types;
  std::string lastEventId;  // after the run's token and a dash, or whole when it has none
  std::uint64_t missed;     // 0: no gap
};

// Fines 1 to 3, tolls 4 and 5, then a thousand ferries: the first five are no longer held.
TEST_F(EventStreamTest, TheGapSaysHowManyOfTheAskedTypesWereLost) {
  record({EventType::fine, EventType::fine, EventType::fine, EventType::toll, EventType::toll});
  for (std::size_t i = 0; i < kHeldRecords; ++i) record({EventType::ferry});
  const EventTypeSet finesAndTolls = kFinesOnly | setOf(EventType::toll);
  const std::vector<MissedCase> cases = {
      {"fines after 1", kFinesOnly, "1", 2},
      {"fines after 3", kFinesOnly, "3", 0},
      {"tolls after 1", setOf(EventType::toll), "1", 2},
      {"fines and tolls after 2", finesAndTolls, "2", 3},
      {"all after 0", kAllEventTypes, "0", 5},
      {"ferries after 0", setOf(EventType::ferry), "0", 0},
      {"all after the last not held", kAllEventTypes, "5", 0},
      {"fines after another run's", kFinesOnly, "000000000000-7", 3},
      {"all after another run's", kAllEventTypes, "000000000000-7", 5},
  };
  for (const MissedCase& c : cases) {
    const std::string lastEventId =
        c.lastEventId.find('-') == std::string::npos ? id(std::stoull(c.lastEventId)) : c.lastEventId;
    std::string out;
    (void)stream_.subscribe(EventFraming::sseUntilClose, c.types, lastEventId, out);
    EXPECT_EQ(out, kConnectedFalse + (c.missed > 0 ? gapOf(c.missed) : "")) << c.what;
  }
}

// The replay is given from the held fines' bytes as the subscriber takes them: it holds
// nothing of its own, and only live bytes count against its backlog.
TEST_F(EventStreamTest, AReplayIsGivenInBatchesAndOnlyLiveBytesCountAsBehind) {
  record(kHeldRecords, kLongOffence);
  std::string out;
  StreamCursor cursor = stream_.subscribe(EventFraming::sseChunked, kFinesOnly, id(0), out);
  std::string healthOnly;
  appendFramedEvent(healthOnly, EventFraming::sseChunked, "health", {}, healthJson({}));
  EXPECT_EQ(out, healthOnly) << "only the health is given at once";
  EXPECT_EQ(stream_.backlog(cursor), 0u);
  EXPECT_FALSE(stream_.fallenBehind(cursor, 0)) << "a replay larger than the backlog is owed";

  std::string replayed;
  while (cursor.offset < cursor.liveFrom) {
    const std::string batch = next(cursor, 16 * 1024);
    ASSERT_FALSE(batch.empty());
    EXPECT_LE(batch.size(), 16u * 1024);
    replayed += batch;
  }
  EXPECT_GT(replayed.size(), kSubscriberBacklog);
  record(1);
  EXPECT_NE(next(cursor).find("id: " + id(kHeldRecords + 1) + "\n"), std::string::npos) << "then the live fines";
}

TEST_F(EventStreamTest, AReplayingSubscriberFallsBehindOnLiveBytes) {
  record(10);
  std::string out;
  const StreamCursor resuming = stream_.subscribe(EventFraming::sseChunked, kFinesOnly, id(0), out);
  while (stream_.backlog(resuming) <= kSubscriberBacklog) {
    EXPECT_FALSE(stream_.fallenBehind(resuming, 0));
    record(100, kLongOffence);
  }
  EXPECT_TRUE(stream_.fallenBehind(resuming, 0));
}

TEST_F(EventStreamTest, AReplayingSubscriberFallsBehindOnceTheBytesOfItsNextFineAreGone) {
  record(kHeldRecords, kLongOffence);
  std::string out;
  const StreamCursor replaying = stream_.subscribe(EventFraming::sseChunked, kFinesOnly, id(0), out);
  record(kHeldRecords * 7 / 5, "");
  ASSERT_LE(stream_.backlog(replaying), kSubscriberBacklog) << "not behind on live bytes alone";
  EXPECT_TRUE(stream_.fallenBehind(replaying, 0));
}

TEST_F(EventStreamTest, ASubscriberBeyondItsBacklogIsToldSoWhileOthersGoOn) {
  std::string ignored;
  const StreamCursor behind = stream_.subscribe(EventFraming::sseChunked, kFinesOnly, std::nullopt, ignored);
  StreamCursor keepingUp = behind;
  while (stream_.backlog(behind) <= kSubscriberBacklog * 3) {
    record(100);
    ASSERT_FALSE(stream_.fallenBehind(keepingUp, 0));
    keepingUp.offset += stream_.backlog(keepingUp);
  }
  EXPECT_TRUE(stream_.fallenBehind(behind, 0));
  EXPECT_TRUE(stream_.fallenBehind(keepingUp, kSubscriberBacklog + 1)) << "what it is owed besides counts";
  record(1);
  EXPECT_NE(next(keepingUp, 1).find("id: " + id(recorded_) + "\n"), std::string::npos)
      << "the shared bytes dropped only what no subscriber within its backlog needs";
}

// A subscriber's connection on a server state of its own, fed one request.
std::unique_ptr<ConnectionProtocol> subscriberOf(HttpServerState& server, const std::string& target) {
  auto connection = std::make_unique<ConnectionProtocol>(server);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const auto space = connection->readSpace();
  std::memcpy(space.data(), request.data(), request.size());
  connection->received(request.size());
  return connection;
}

// The most a connection holds at once while its client takes what it is given, until
// it has been given all it is owed; `fines` counts the fines among it.
std::size_t largestWrite(ConnectionProtocol& connection, std::size_t& fines) {
  std::size_t largest = 0;
  while (connection.advance() == NextStep::write) {
    const std::string_view unsent = connection.unsent();
    largest = std::max(largest, unsent.size());
    constexpr std::string_view kFine = "event: fine";
    for (std::size_t at = unsent.find(kFine); at != std::string_view::npos; at = unsent.find(kFine, at + 1)) ++fines;
    connection.sent(unsent.size());
  }
  return largest;
}

// A resuming subscriber is owed the held fines, yet holds no more at a time than one
// that is given the same fines live: one write's batch, however large the replay.
TEST(SubscriberConnectionTest, AReplayCostsWhatTheSameEventsLiveCost) {
  EventLog log;
  HttpServerState server = serverState(bridgeRoutes(log), eventFeedOf(log));
  server.events->setWakeUp([] {});
  const auto live = subscriberOf(server, "/events");
  std::size_t liveFines = 0;
  (void)largestWrite(*live, liveFines);  // the answer's head and the health

  constexpr std::size_t kFines = 700;  // within the backlog, live
  for (std::size_t i = 1; i <= kFines; ++i) log.record(fineEvent(kLongOffence, static_cast<std::int64_t>(i)));
  server.events->pull();
  const auto resuming = subscriberOf(server, "/events?after=000000000000-0");
  std::size_t resumedFines = 0;
  const std::size_t resumingLargest = largestWrite(*resuming, resumedFines);
  const std::size_t liveLargest = largestWrite(*live, liveFines);
  EXPECT_EQ(resumedFines, kFines);
  EXPECT_EQ(liveFines, kFines);
  EXPECT_LE(resumingLargest, liveLargest);
  EXPECT_LE(resumingLargest, 20u * 1024) << "a batch, not the whole replay";
}

}  // namespace
}  // namespace brantholm
