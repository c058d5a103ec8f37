// The server's topic with a publisher of its own, not the game's: records it cannot
// read, its own ids and gap record, and sequence numbers with holes.
#include "service/server/topic.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/server/connection_protocol.h"
#include "service/server/event_framing.h"

namespace brantholm {
namespace {

// A record this publisher made, before the topic has taken it.
struct Waiting {
  std::uint64_t sequence;  // 0: a new state
  unsigned type;
  std::string data;
};

// Records named "r" with ids "n" and their sequence number, typed by the caller, and a
// state named "s"; a gap record named "lost" whose data is how many were lost.
class TopicTest : public ::testing::Test {
 protected:
  // Built by appending: GCC 12 at -O3 warns falsely of an overlap in "x" + std::string.
  static std::string prefixed(char letter, std::uint64_t number) {
    std::string text(1, letter);
    text += std::to_string(number);
    return text;
  }

  static std::string idOf(std::uint64_t sequence) { return prefixed('n', sequence); }

  static std::uint64_t sequenceOf(std::string_view id) {
    std::uint64_t sequence = 0;
    if (!id.starts_with('n')) return 0;
    const auto [end, error] = std::from_chars(id.data() + 1, id.data() + id.size(), sequence);
    return error == std::errc{} && end == id.data() + id.size() ? sequence : 0;
  }

  void publish(std::uint64_t sequence, unsigned type) {
    waiting_.push_back({sequence, type, prefixed('d', sequence)});
    topic_.pull();
  }

  void setState(const std::string& data) {
    waiting_.push_back({0, 0, data});
    topic_.pull();
  }

  // What a subscriber is given next, up to the live end.
  std::string next(StreamCursor& cursor) const {
    std::string out;
    while (topic_.backlog(cursor) > 0 || cursor.offset < cursor.liveFrom) {
      const std::size_t before = out.size();
      topic_.appendNextEvents(cursor, out, 1 << 20);
      if (out.size() == before) break;
    }
    return out;
  }

  static std::string record(std::uint64_t sequence) {
    return "event: r\nid: " + idOf(sequence) + "\ndata: d" + std::to_string(sequence) + "\n\n";
  }
  static std::string state(const std::string& data) { return "event: s\ndata: " + data + "\n\n"; }
  static std::string lost(std::uint64_t missed) { return "event: lost\ndata: " + std::to_string(missed) + "\n\n"; }

  EventFeed feed() {
    return EventFeed{
        .setWakeUp = [](std::function<void()>) {},
        .publishWaiting =
            [this](Topic& topic) {
              for (const Waiting& w : waiting_) {
                if (w.sequence == 0) {
                  topic.publishState({"s", {}, w.data});
                } else {
                  const std::string id = idOf(w.sequence);
                  topic.publish(w.sequence, w.type, {"r", id, w.data});
                }
              }
              waiting_.clear();
            },
        .sequenceOf = sequenceOf,
        .appendGap = [](std::string& out, EventFraming framing,
                        std::uint64_t missed) { appendFramedEvent(out, framing, "lost", {}, std::to_string(missed)); },
    };
  }

  std::vector<Waiting> waiting_;
  Topic topic_{feed()};
};

// Only even sequence numbers are published, the k-th as 2k of type k % 3, until the
// first three no longer fit among the held records.
constexpr std::uint64_t kPublished = kHeldRecords + 3;
constexpr unsigned typeOf(std::uint64_t sequence) { return static_cast<unsigned>(sequence / 2 % 3); }
constexpr TopicTypes bit(unsigned type) { return TopicTypes{1} << type; }

struct SubscriptionCase {
  const char* what;
  TopicTypes types;
  std::optional<std::string> resumeAfter;
  std::uint64_t missed;       // the gap announced; 0: none
  std::uint64_t replayAfter;  // the held records after this sequence number are replayed; kNone: no replay
};

constexpr std::uint64_t kNone = ~std::uint64_t{0};

TEST_F(TopicTest, ASubscriberGetsTheStateThenWhatItMissedOfItsTypes) {
  setState("s1");
  for (std::uint64_t k = 1; k <= kPublished; ++k) publish(2 * k, typeOf(2 * k));
  setState("s2");
  const TopicTypes all = bit(0) | bit(1) | bit(2);
  const std::uint64_t last = 2 * kPublished;
  const std::vector<SubscriptionCase> cases = {
      {"new, all types", all, std::nullopt, 0, kNone},
      {"new, one type", bit(1), std::nullopt, 0, kNone},
      {"after the last", all, idOf(last), 0, kNone},
      {"after a held one", all, idOf(last - 10), 0, last - 10},
      {"after a number no record had", all, idOf(9), 0, 9},
      {"after the first: two lost", all, idOf(2), 2, 2},
      {"after the first, type 0: one lost", bit(0), idOf(2), 1, 2},
      {"after the second, type 1: none lost", bit(1), idOf(4), 0, 4},
      {"after none of ours: all three lost", all, "x7", 3, 0},
      {"after one beyond the last: all three lost", all, idOf(last + 2), 3, 0},
      {"after none of ours, type 2", bit(2), "", 1, 0},
  };
  for (const SubscriptionCase& c : cases) {
    std::string out;
    StreamCursor cursor = topic_.subscribe(EventFraming::sseUntilClose, c.types, c.resumeAfter, out);
    std::string expected = state("s2") + (c.missed > 0 ? lost(c.missed) : "");
    for (std::uint64_t k = kPublished - kHeldRecords + 1; c.replayAfter != kNone && k <= kPublished; ++k) {
      if (2 * k > c.replayAfter && (bit(typeOf(2 * k)) & c.types) != 0) expected += record(2 * k);
    }
    EXPECT_EQ(out + next(cursor), expected) << c.what;
  }
}

TEST_F(TopicTest, LiveSubscribersGetEveryStateAndTheRecordsOfTheirTypesInEachFraming) {
  setState("s1");
  struct Subscriber {
    EventFraming framing;
    TopicTypes types;
    StreamCursor cursor;
  };
  std::vector<Subscriber> subscribers;
  for (const EventFraming framing : kEventFramings) {
    for (const TopicTypes types : {bit(0), bit(5) | bit(63)}) {
      std::string ignored;
      subscribers.push_back({framing, types, topic_.subscribe(framing, types, std::nullopt, ignored)});
    }
  }
  publish(1, 0);
  publish(2, 63);
  setState("s2");
  publish(7, 5);
  for (Subscriber& s : subscribers) {
    std::string expected;
    const auto add = [&](std::string_view name, std::string_view id, std::string_view data) {
      appendFramedEvent(expected, s.framing, name, id, data);
    };
    if (s.types == bit(0)) add("r", "n1", "d1");
    if (s.types != bit(0)) add("r", "n2", "d2");
    add("s", {}, "s2");
    if (s.types != bit(0)) add("r", "n7", "d7");
    EXPECT_EQ(next(s.cursor), expected) << "framing " << static_cast<int>(s.framing) << ", types " << s.types;
  }
}

// One subscriber takes what it is given, the other never reads: once the latter owes
// more than its backlog it is to be cut, and it stays so while the reader goes on.
TEST_F(TopicTest, ASubscriberThatDoesNotReadFallsBehindItsBacklogWhileAReaderGoesOn) {
  std::string ignored;
  const StreamCursor idle = topic_.subscribe(EventFraming::sseChunked, bit(0), std::nullopt, ignored);
  StreamCursor reader = topic_.subscribe(EventFraming::sseChunked, bit(0), std::nullopt, ignored);
  std::uint64_t sequence = 0;
  while (topic_.backlog(idle) <= kSubscriberBacklog) {
    EXPECT_FALSE(topic_.fallenBehind(idle, 0));
    EXPECT_FALSE(topic_.fallenBehind(idle, kSubscriberBacklog - topic_.backlog(idle))) << "what it owes besides counts";
    publish(++sequence, 0);
    ASSERT_NE(next(reader), "");
  }
  EXPECT_TRUE(topic_.fallenBehind(idle, 0));
  for (int i = 0; i < 4000; ++i) publish(++sequence, 0);
  EXPECT_TRUE(topic_.fallenBehind(idle, 0));
  EXPECT_FALSE(topic_.fallenBehind(reader, 0));
  EXPECT_NE(next(reader).find("id: " + idOf(sequence) + "\n"), std::string::npos);
}

// A connection of the server that carries this publisher's records at a stream route of
// its own: one whose client never takes what it is written is cut once it is too far
// behind, while one that reads is given every record.
TEST_F(TopicTest, AServerConnectionWhoseClientDoesNotReadIsCut) {
  RouteTable routes;
  routes.emplace("/records", Route(
                                 [] {
                                   Reply reply{200, {{"Content-Type", "text/event-stream"}}, {}};
                                   reply.subscription = Subscription{bit(0), std::nullopt};
                                   return reply;
                                 },
                                 RouteKind::stream));
  HttpServerState server = serverState(std::move(routes), feed());
  const auto subscribe = [&server] {
    auto connection = std::make_unique<ConnectionProtocol>(server);
    const std::string_view request = "GET /records HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::memcpy(connection->readSpace().data(), request.data(), request.size());
    connection->received(request.size());
    return connection;
  };
  const auto idle = subscribe();
  const auto reader = subscribe();
  ASSERT_EQ(idle->advance(), NextStep::write);
  EXPECT_TRUE(idle->unsent().starts_with("HTTP/1.1 200 OK\r\n")) << idle->unsent();
  std::string read;
  std::uint64_t sequence = 0;
  for (; sequence < 100'000; ++sequence) {
    while (reader->advance() == NextStep::write) {
      read += reader->unsent();
      reader->sent(reader->unsent().size());
    }
    if (idle->advance() == NextStep::close) break;
    waiting_.push_back({sequence + 1, 0, "d" + std::to_string(sequence + 1)});
    server.events->pull();
  }
  EXPECT_LT(sequence, 100'000u) << "the idle subscriber is cut";
  EXPECT_GT(read.size(), kSubscriberBacklog) << "not before it is behind, by what the reader was given";
  std::uint64_t given = 0;
  for (std::size_t at = read.find("event: r\n"); at != std::string::npos; at = read.find("event: r\n", at + 1)) ++given;
  EXPECT_EQ(given, sequence);
  EXPECT_NE(read.find("\r\n" + record(sequence) + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace brantholm
