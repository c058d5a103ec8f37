// The event stream apart from sockets: the bytes of each event in each framing, and
// what a new or resuming subscriber is given.
#include "service/events/event_stream.h"
#include "service/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brantholm {
namespace {

struct FramedCase {
  const char* what;
  EventFraming framing;
  std::string_view name;
  std::string_view id;
  std::string json;
  std::string bytes;
};

std::string fineJson(std::string_view id, const FineEvent& fine) {
  std::string json;
  appendFineJson(json, id, fine);
  return json;
}

std::string healthJson(bool connected) {
  std::string json;
  appendHealthJson(json, connected);
  return json;
}

TEST(EventBytesTest, EachKindInEachFraming) {
  const std::string fine = fineJson("0a1b2c3d4e5f-7", {"Señal \"A\"\n<b>", -120});
  EXPECT_EQ(fine, R"({"type":"fine","id":"0a1b2c3d4e5f-7","offence":"Señal \"A\"\n\u003cb\u003e","amount":-120})")
      << "the offence is escaped as in /fines, and the data stays on one line";
  EXPECT_EQ(healthJson(true), R"({"type":"health","connected":true})");
  EXPECT_EQ(healthJson(false), R"({"type":"health","connected":false})");

  const std::string fineEvent = "event: fine\nid: 0a1b2c3d4e5f-7\ndata: " + fine + "\n\n";
  const std::string healthEvent = "event: health\ndata: {\"type\":\"health\",\"connected\":true}\n\n";
  const std::string gapEvent = "event: gap\ndata: {\"type\":\"gap\"}\n\n";
  const auto chunk = [](const std::string& event) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", event.size());
    return size + std::string("\r\n") + event + "\r\n";
  };
  const std::vector<FramedCase> cases = {
      {"fine, until close", EventFraming::sseUntilClose, "fine", "0a1b2c3d4e5f-7", fine, fineEvent},
      {"fine, chunked", EventFraming::sseChunked, "fine", "0a1b2c3d4e5f-7", fine, chunk(fineEvent)},
      {"health, until close", EventFraming::sseUntilClose, "health", "", healthJson(true), healthEvent},
      {"health, chunked", EventFraming::sseChunked, "health", "", healthJson(true), chunk(healthEvent)},
      {"gap, chunked", EventFraming::sseChunked, "gap", "", std::string(kGapJson), chunk(gapEvent)},
  };
  for (const FramedCase& c : cases) {
    std::string out = "before";
    appendFramedEvent(out, c.framing, c.name, c.id, c.json);
    EXPECT_EQ(out, "before" + c.bytes) << c.what;
  }
}

// A stream on a log, with the subscriber's view of it as plain SSE text.
class EventStreamTest : public ::testing::Test {
 protected:
  EventStreamTest() { log_.setWakeUp([] {}); }

  void record(int count) {
    for (int i = 0; i < count; ++i) log_.record({"f", ++recorded_});
    stream_.pull();
  }

  std::string id(std::uint64_t number) const { return std::string(stream_.runToken()) + "-" + std::to_string(number); }

  // What a new subscriber is given first.
  std::string firstEvents(std::optional<std::string_view> lastEventId) {
    std::string out;
    (void)stream_.subscribe(EventFraming::sseUntilClose, lastEventId, out);
    return out;
  }

  std::string fineEvent(std::uint64_t number) const {
    std::string out;
    appendFramedEvent(out, EventFraming::sseUntilClose, "fine", id(number),
                      fineJson(id(number), {"f", static_cast<std::int64_t>(number)}));
    return out;
  }

  std::string fineEvents(std::uint64_t first, std::uint64_t last) const {
    std::string out;
    for (std::uint64_t number = first; number <= last; ++number) out += fineEvent(number);
    return out;
  }

  FineLog log_;
  EventStream stream_{eventFeedOf(log_)};
  std::int64_t recorded_ = 0;
};

const std::string kConnectedFalse = "event: health\ndata: {\"type\":\"health\",\"connected\":false}\n\n";
const std::string kConnectedTrue = "event: health\ndata: {\"type\":\"health\",\"connected\":true}\n\n";
const std::string kGap = "event: gap\ndata: {\"type\":\"gap\"}\n\n";

TEST_F(EventStreamTest, ANewSubscriberGetsTheHealthThenLiveEventsInOrder) {
  record(2);
  std::string out;
  const StreamCursor cursor = stream_.subscribe(EventFraming::sseUntilClose, std::nullopt, out);
  EXPECT_EQ(out, kConnectedFalse) << "no replay without a last event id";

  record(1);
  log_.setConnected(true);
  log_.setConnected(true);  // not a change
  record(1);
  const std::string live = fineEvent(3) + kConnectedTrue + fineEvent(4);
  EXPECT_EQ(stream_.nextEvents(cursor, 1 << 20), live);
  EXPECT_EQ(stream_.backlog(cursor), live.size());
  EXPECT_EQ(stream_.nextEvents(cursor, 1), fineEvent(3)) << "at least one whole event";
  EXPECT_EQ(stream_.nextEvents(cursor, fineEvent(3).size() + kConnectedTrue.size() + 1),
            fineEvent(3) + kConnectedTrue)
      << "only whole events";
  EXPECT_EQ(firstEvents(std::nullopt), kConnectedTrue) << "the health a subscriber starts with is the current one";
}

TEST_F(EventStreamTest, AResumingSubscriberGetsWhatItMissedAndNothingTwice) {
  record(5);
  EXPECT_EQ(firstEvents(id(2)), kConnectedFalse + fineEvents(3, 5));
  EXPECT_EQ(firstEvents(id(5)), kConnectedFalse) << "up to date";
  EXPECT_EQ(firstEvents(id(0)), kConnectedFalse + fineEvents(1, 5));
}

TEST_F(EventStreamTest, AnIdOfAnotherRunOrNoneOfOursReplaysEveryHeldFine) {
  record(3);
  const std::string everything = kConnectedFalse + fineEvents(1, 3);
  for (const std::string& lastEventId : {std::string("000000000000-2"), std::string("anything"), std::string(""),
                                         id(4), std::string(stream_.runToken()) + "-", std::string(stream_.runToken()) + "-2x",
                                         std::string(stream_.runToken()) + "+2", std::string(stream_.runToken())}) {
    EXPECT_EQ(firstEvents(lastEventId), everything) << '"' << lastEventId << '"';
  }
}

TEST_F(EventStreamTest, FinesNoLongerHeldAreAnnouncedAsAGapBeforeTheReplay) {
  record(kHeldFines + 5);
  const std::string held = fineEvents(6, kHeldFines + 5);
  EXPECT_EQ(firstEvents(id(3)), kConnectedFalse + kGap + held);
  EXPECT_EQ(firstEvents(id(5)), kConnectedFalse + held) << "fine 5 was the last one missing";
  EXPECT_EQ(firstEvents("000000000000-9"), kConnectedFalse + kGap + held) << "this run's first fines are gone";
}

TEST_F(EventStreamTest, ASubscriberBeyondItsBacklogIsToldSoWhileOthersGoOn) {
  std::string ignored;
  const StreamCursor behind = stream_.subscribe(EventFraming::sseChunked, std::nullopt, ignored);
  StreamCursor keepingUp = behind;
  while (stream_.backlog(behind) <= kSubscriberBacklog * 3) {
    record(100);
    ASSERT_LE(stream_.backlog(keepingUp), kSubscriberBacklog);
    keepingUp.offset += stream_.backlog(keepingUp);
  }
  EXPECT_GT(stream_.backlog(behind), kSubscriberBacklog);
  record(1);
  EXPECT_NE(stream_.nextEvents(keepingUp, 1).find("id: " + id(recorded_) + "\n"), std::string_view::npos)
      << "the shared bytes dropped only what no subscriber within its backlog needs";
}

}  // namespace
}  // namespace brantholm
