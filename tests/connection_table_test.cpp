#include "service/server/connection_table.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brantholm {
namespace {

using namespace std::chrono_literals;
using TimePoint = ConnectionTable::TimePoint;
using Phase = ConnectionPhase;

// The table's time as the tests set it: seconds from an origin.
TimePoint at(ConnectionClock::duration since) { return TimePoint{} + since; }

// Tests declare their connections before the table, which lets go of them first.
struct Connection : ConnectionTable::Entry {};

// A connection entering `phase` at `start` and making progress at each of `progress`.
struct DeadlineCase {
  std::string name;
  Phase phase;
  ConnectionClock::duration start;
  std::vector<ConnectionClock::duration> progress;
  ConnectionClock::duration deadline;
};

TEST(ConnectionTableTest, EachPhaseEndsAtItsDeadline) {
  const DeadlineCase cases[] = {
      // From the first byte of the request, however the rest trickles in.
      {"request", Phase::reading, 1s, {5s, 10s, 19s}, 21s},
      {"idle", Phase::idle, 1s, {}, 76s},
      {"write taken in parts", Phase::writing, 1s, {30s, 80s}, 140s},
      {"lingering client that goes quiet", Phase::lingering, 1s, {3s}, 8s},
      {"lingering client that keeps sending", Phase::lingering, 1s, {5s, 9s, 13s, 17s, 21s, 25s, 29s}, 31s},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    ConnectionTable table(10);
    table.add(connection, Phase::idle, at(0s));
    table.progressed(connection, c.phase, at(c.start));
    for (const auto progress : c.progress) table.progressed(connection, c.phase, at(progress));
    EXPECT_EQ(table.nextDeadline(), at(c.deadline));
    EXPECT_EQ(table.expired(at(c.deadline) - 1ms), nullptr);
    EXPECT_EQ(table.expired(at(c.deadline)), &connection);
  }
}

TEST(ConnectionTableTest, StreamingConnectionsHaveNoDeadline) {
  Connection streaming;
  ConnectionTable table(10);
  table.add(streaming, Phase::streaming, at(0s));
  EXPECT_EQ(table.nextDeadline(), std::nullopt);
  EXPECT_EQ(table.expired(at(24h)), nullptr);
}

TEST(ConnectionTableTest, TheEarliestDeadlineOfAnyPhaseComesFirst) {
  const ConnectionDeadlines deadlines{.request = 2s, .idle = 10s, .write = 7s, .lingerQuiet = 3s, .lingerWhole = 4s};
  std::array<Connection, 4> connections;
  ConnectionTable table(10, deadlines);
  table.add(connections[0], Phase::idle, at(0s));       // due at 10 s
  table.add(connections[1], Phase::writing, at(1s));    // due at 8 s
  table.add(connections[2], Phase::lingering, at(2s));  // quiet until 5 s, whole until 6 s
  table.add(connections[3], Phase::reading, at(4s));    // due at 6 s
  table.progressed(connections[2], Phase::lingering, at(4s));
  table.progressed(connections[1], Phase::writing, at(5s));  // now due at 12 s

  std::vector<Connection*> closed;
  std::vector<TimePoint> when;
  while (const std::optional<TimePoint> next = table.nextDeadline()) {
    ConnectionTable::Entry* due = table.expired(*next);
    ASSERT_NE(due, nullptr);
    closed.push_back(static_cast<Connection*>(due));
    when.push_back(*next);
    table.remove(*due);
  }
  EXPECT_EQ(closed, (std::vector<Connection*>{&connections[2], &connections[3], &connections[0], &connections[1]}));
  EXPECT_EQ(when, (std::vector<TimePoint>{at(6s), at(6s), at(10s), at(12s)}));
  EXPECT_EQ(table.size(), 0u);
}

TEST(ConnectionTableTest, EvictsLingeringThenReadingThenIdleThenStreamingThenWriting) {
  std::array<Connection, 5> connections;
  ConnectionTable table(5);
  // Added most evictable last, each phase's connection the most recently active.
  const std::array<Phase, 5> phases = {Phase::writing, Phase::streaming, Phase::idle, Phase::reading, Phase::lingering};
  for (std::size_t i = 0; i < phases.size(); ++i) {
    table.add(connections[i], phases[i], at(std::chrono::seconds(i)));
  }
  EXPECT_TRUE(table.full());
  std::vector<Phase> order;
  while (ConnectionTable::Entry* choice = table.evictionChoice()) {
    order.push_back(choice->phase());
    table.remove(*choice);
  }
  EXPECT_EQ(order,
            (std::vector<Phase>{Phase::lingering, Phase::reading, Phase::idle, Phase::streaming, Phase::writing}));
  EXPECT_FALSE(table.full());
}

TEST(ConnectionTableTest, WithinAPhaseTheLeastRecentlyActiveIsEvicted) {
  std::array<Connection, 3> idle;
  ConnectionTable table(3);
  for (std::size_t i = 0; i < idle.size(); ++i) table.add(idle[i], Phase::idle, at(std::chrono::seconds(i)));
  // A request answered at once: the connection is idle again, and the most recent.
  table.progressed(idle[0], Phase::idle, at(5s));
  EXPECT_EQ(table.evictionChoice(), &idle[1]);

  // A slow reader's answer still being written is kept, however long ago it progressed.
  Connection writer;
  Connection later;
  ConnectionTable withWriter(2);
  withWriter.add(writer, Phase::writing, at(0s));
  withWriter.add(later, Phase::idle, at(9s));
  EXPECT_EQ(withWriter.evictionChoice(), &later);
  withWriter.remove(later);
  EXPECT_EQ(withWriter.evictionChoice(), &writer);
}

TEST(ConnectionTableTest, TheCapIsAtLeastOne) {
  Connection connection;
  ConnectionTable table(0);
  EXPECT_FALSE(table.full());
  table.add(connection, Phase::idle, at(0s));
  EXPECT_TRUE(table.full());
}
}  // namespace
}  // namespace brantholm
