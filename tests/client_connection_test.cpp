// A connection on a socket of the test's own. Whatever fired for it, what its reports
// owe is written in the loop's one flush of the turn, and a turn writes no more than a
// share. At a stop, a subscriber's stream ends right after the event being sent.
#include "service/server/client_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "capture/event_log.h"
#include "service/routes.h"
#include "service/server/server_rules.h"
#include "tests/fine_events.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

// A socket that takes what it has room for, and the loop's calls the connection made.
class TestConnection : public ClientConnection {
 public:
  using ClientConnection::ClientConnection;

  // Reports that the client sent `bytes`.
  void send(std::string_view bytes, TimePoint now) {
    const std::span<char> space = inputSpace();
    ASSERT_GE(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    inputCame(bytes.size(), now);
  }

  // The loop's flush at the end of the turn, if one was asked for.
  void endTurn(TimePoint now) {
    if (flushAsked) flush(now);
    flushAsked = false;
  }

  std::size_t room = std::numeric_limits<std::size_t>::max();  // what the socket takes
  std::size_t written = 0;                                     // this turn
  std::string sent;                                            // all along
  bool flushAsked = false;
  bool waitsToWrite = false;

 private:
  WriteOutcome writeSome(std::string_view bytes) override {
    const std::size_t taken = std::min(bytes.size(), room);
    room -= taken;
    written += taken;
    sent.append(bytes.substr(0, taken));
    return {taken, false};
  }
  void awaitWritable() override { waitsToWrite = true; }
  void awaitInput() override {}
  std::size_t bytesInFlight() const override { return 0; }
  void awaitFlush() override { flushAsked = true; }
  void shutdownSending() override {}
  void closeSocket(Ending) override {}
};

// What fires for a connection in the turn under test, after a turn that leaves it
// owing more than a share.
struct TurnCase {
  const char* what;
  std::string request;
  bool leftWaitingToWrite;  // by the turn before: its socket took part of a share
  bool eventsCome;          // many, given to it before its readiness is handled
  bool readFires;
  bool writeFires;
};

TEST(ClientConnectionTest, ATurnGivesAConnectionOneShareWhateverFiredForIt) {
  const std::string replay = "GET /events?events=all&after=other-run-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string live = "GET /events?events=all HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string large = "GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::vector<TurnCase> cases = {
      {"a subscriber whose read and write both fire", replay, true, false, true, true},
      {"a subscriber whose read fires after events set it writing", live, false, true, true, false},
      {"a subscriber given events whose read and write both fire", replay, true, true, true, true},
      {"an answer larger than a share, its client sending more", large + large, true, false, false, true},
  };
  const std::string offence(1400, 'o');
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog log;
    RouteTable routes = bridgeRoutes(log);
    routes.emplace("/large", [] { return Reply{200, {{"Content-Type", "text/plain"}}, std::string(1 << 20, 'x')}; });
    ServerConnections served(std::move(routes), eventFeedOf(log), kNoConnectionCap, {});
    served.http.events->setWakeUp([] {});
    for (int amount = 1; amount <= 400; ++amount) log.record(fineEvent(offence, amount));
    auto now = ConnectionClock::now();
    deliverEvents(served, now);

    TestConnection connection(served);
    connection.start(now);
    connection.room = c.leftWaitingToWrite ? kWriteShare / 2 : std::numeric_limits<std::size_t>::max();
    connection.send(c.request, now);
    connection.endTurn(now);
    ASSERT_EQ(connection.waitsToWrite, c.leftWaitingToWrite);

    // More than a share, less than a subscriber may fall behind.
    for (int amount = 401; c.eventsCome && amount <= 500; ++amount) log.record(fineEvent(offence, amount));
    connection.room = std::numeric_limits<std::size_t>::max();
    connection.written = 0;
    now += std::chrono::milliseconds(1);
    if (c.eventsCome) deliverEvents(served, now);
    if (c.readFires) connection.send("x", now);
    if (c.writeFires) connection.writable(now);
    EXPECT_EQ(connection.written, 0u) << "written before the turn's flush";
    connection.endTurn(now);
    EXPECT_GT(connection.written, 0u);
    EXPECT_LE(connection.written, kWriteShare);
    abortAll(served);
  }
}

// How a subscriber of each framing asks for the stream, and how its stream ends.
struct StreamEndCase {
  const char* what;
  std::string request;
  std::string end;
  std::string_view eventEnd;  // the last bytes of each event; none: a frame's length says
};

// How many whole frames, as a server sends them, `bytes` holds; 0 unless it holds only these.
std::size_t wholeFrames(std::string_view bytes) {
  std::size_t frames = 0;
  while (bytes.size() >= 2) {
    std::size_t header = 2;
    std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7f;
    if (length == 126 && bytes.size() >= 4) {
      header = 4;
      length = static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
    }
    if (header + length > bytes.size()) break;
    bytes.remove_prefix(header + length);
    ++frames;
  }
  return bytes.empty() ? frames : 0;
}

// A stop that finds a subscriber in the middle of a replay, one event part sent: it is
// sent the rest of that event, then its stream's end, and none of the events after.
TEST(ClientConnectionTest, AStopEndsAStreamRightAfterTheEventBeingSent) {
  const std::string replay = "/events?events=all&after=other-run-1";
  const std::vector<StreamEndCase> cases = {
      {"chunked", "GET " + replay + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "0\r\n\r\n", "\n\n\r\n"},
      {"until the connection closes", "GET " + replay + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "", "\n\n"},
      {"WebSocket",
       "GET " + replay +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       std::string("\x88\x02\x03\xe9", 4), ""},
  };
  constexpr int kFines = 400;
  for (const StreamEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog log;
    ServerConnections served(bridgeRoutes(log), eventFeedOf(log), kNoConnectionCap, {});
    served.http.events->setWakeUp([] {});
    for (int amount = 1; amount <= kFines; ++amount) log.record(fineEvent(std::string(1400, 'o'), amount));
    const auto now = ConnectionClock::now();
    deliverEvents(served, now);

    TestConnection connection(served);
    connection.start(now);
    connection.room = 40'000;  // past the header, into the events, mid-event
    connection.send(c.request, now);
    connection.endTurn(now);
    ASSERT_EQ(connection.sent.size(), 40'000u);
    ASSERT_TRUE(connection.waitsToWrite);

    connection.room = std::numeric_limits<std::size_t>::max();
    beginStop(served, now);
    connection.writable(now);
    connection.endTurn(now);
    const std::string_view sent(connection.sent);
    ASSERT_TRUE(sent.ends_with(c.end));
    const std::string_view events = sent.substr(0, sent.size() - c.end.size());
    const std::size_t header = events.find("\r\n\r\n") + 4;
    if (c.eventEnd.empty()) {
      EXPECT_GT(wholeFrames(events.substr(header)), 1u) << "frames cut short";
    } else {
      EXPECT_TRUE(events.ends_with(c.eventEnd)) << "an event cut short";
    }
    EXPECT_LT(events.size(), 40'000u + 2'000u) << "more than the event being sent";
    abortAll(served);
  }
}

}  // namespace
}  // namespace brantholm
