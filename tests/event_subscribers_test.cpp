// Subscribers of the event stream on a real server, on this platform's loop, beside
// the /fines drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/event_log.h"
#include "service/server/topic.h"
#include "service/server/http_server.h"
#include "service/routes.h"
#include "tests/event_stream_client.h"
#include "tests/http_test_client.h"
#include "tests/port_connections.h"
#include "tests/websocket_client.h"
#include "service/websocket/websocket_frames.h"
#include "tests/fine_events.h"
#include "tests/log_health.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

namespace net = boost::asio;
using namespace std::chrono_literals;
using test::EventStreamClient;
using test::SseEvent;

constexpr std::string_view kHealthFalse =
    R"({"type":"health","connected":false,"game":null,"state":"waiting","problem":null})";

class EventSubscribersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    httpServer_.emplace(bridgeRoutes(eventLog_), connectionCap_, eventFeedOf(eventLog_));
    const Listening listening = httpServer_->listen({net::ip::address_v4::loopback(), 0});
    ASSERT_FALSE(listening.error) << listening.error.message();
    endpoint_ = listening.endpoint;
    server_ = std::thread([this] { EXPECT_FALSE(httpServer_->run()); });
  }

  void TearDown() override {
    httpServer_->stop();
    if (server_.joinable()) server_.join();
  }

  // A subscriber whose first event, the health, has come: from then on it is given
  // every event.
  std::unique_ptr<EventStreamClient> subscribe(std::string_view target = "/events", std::string_view headers = "") {
    auto client = std::make_unique<EventStreamClient>(endpoint_, target, headers);
    const std::optional<SseEvent> health = client->next();
    EXPECT_TRUE(health && health->name == "health" && health->data == kHealthFalse);
    return client;
  }

  // The fine numbered `number` that the stream announces.
  static void expectFine(const std::optional<SseEvent>& event, std::int64_t amount) {
    ASSERT_TRUE(event) << "no event for the fine of " << amount;
    EXPECT_EQ(event->name, "fine");
    EXPECT_NE(event->data.find(R"(,"amount":)" + std::to_string(amount) + ","), std::string::npos) << event->data;
    EXPECT_NE(event->data.find(R"("id":")" + event->id + '"'), std::string::npos) << event->data;
  }

  std::size_t connectionCap_ = kNoConnectionCap;
  EventLog eventLog_;
  std::optional<HttpServer> httpServer_;
  net::ip::tcp::endpoint endpoint_;
  std::thread server_;
};

// Each "Name: value" of `expected` is among the answer's headers.
void expectHeaders(const test::Answer& answer, const std::vector<std::string>& expected) {
  for (const std::string& line : expected) {
    const std::size_t colon = line.find(": ");
    const std::pair<std::string, std::string> header{line.substr(0, colon), line.substr(colon + 2)};
    EXPECT_NE(std::find(answer.headers.begin(), answer.headers.end(), header), answer.headers.end()) << line;
  }
}

std::int64_t numberOf(const SseEvent& event) { return std::stoll(event.id.substr(event.id.find('-') + 1)); }

std::vector<std::int64_t> amountsIn(const std::string& finesBody) {
  std::vector<std::int64_t> amounts;
  constexpr std::string_view kAmount = "\"amount\":";
  for (std::size_t at = finesBody.find(kAmount); at != std::string::npos; at = finesBody.find(kAmount, at + 1)) {
    amounts.push_back(std::stoll(finesBody.substr(at + kAmount.size())));
  }
  return amounts;
}

std::vector<std::int64_t> oneTo(std::int64_t last) {
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = 1; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// The amounts of the fines a resuming subscriber is given, up to the fine of `last`.
std::vector<std::int64_t> amountsUpTo(EventStreamClient& subscriber, std::int64_t last) {
  std::vector<std::int64_t> amounts;
  while (amounts.empty() || amounts.back() < last) {
    const std::optional<SseEvent> event = subscriber.next();
    if (!event) break;
    if (event->name == "gap") amounts.push_back(0);
    if (event->name == "fine") amounts.push_back(amountsIn(event->data).at(0));
  }
  return amounts;
}

TEST_F(EventSubscribersTest, AReturningSubscriberMissesNothingAndSeesNothingTwice) {
  auto subscriber = subscribe();
  for (int amount = 1; amount <= 3; ++amount) eventLog_.record(fineEvent("f", amount));
  std::string lastId;
  for (int i = 0; i < 2; ++i) lastId = subscriber->next()->id;
  subscriber.reset();  // gone after the second fine; the third and more come while it is away
  for (int amount = 4; amount <= 5; ++amount) eventLog_.record(fineEvent("f", amount));

  auto header = subscribe("/events", "Last-Event-ID: " + lastId + "\r\n");
  auto parameter = subscribe("/events?after=" + lastId);
  auto both = subscribe("/events?after=000000000000-1", "Last-Event-ID: " + lastId + "\r\n");
  auto earlierRun = subscribe("/events?after=000000000000-1");
  auto noneYet = subscribe("/events?after=", "Last-Event-ID: \r\n");
  eventLog_.record(fineEvent("f", 6));
  EXPECT_EQ(amountsUpTo(*header, 6), (std::vector<std::int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(amountsUpTo(*parameter, 6), (std::vector<std::int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(amountsUpTo(*both, 6), (std::vector<std::int64_t>{3, 4, 5, 6})) << "the header is the newer word";
  EXPECT_EQ(amountsUpTo(*earlierRun, 6), oneTo(6));
  EXPECT_EQ(amountsUpTo(*noneYet, 6), (std::vector<std::int64_t>{6})) << "empty ids name none: live only";
}

TEST_F(EventSubscribersTest, FinesBeyondTheHeldOnesAreAnnouncedAsAGap) {
  auto first = subscribe();
  for (std::int64_t amount = 1; amount <= std::int64_t{kHeldRecords} + 2; ++amount)
    eventLog_.record(fineEvent("f", amount));
  const std::string firstId = first->next()->id;
  auto returning = subscribe("/events?after=" + firstId);
  const std::vector<std::int64_t> amounts = amountsUpTo(*returning, kHeldRecords + 2);
  ASSERT_EQ(amounts.size(), kHeldRecords + 1);
  EXPECT_EQ(amounts.front(), 0) << "a gap first: fine 2 is no longer held";
  EXPECT_EQ(amounts[1], 3);
}

// A subscriber that stops reading is closed once it is too far behind; one that reads
// is given every fine meanwhile.
TEST_F(EventSubscribersTest, ASubscriberThatNeverReadsIsCutWhileTheOthersGoOn) {
  auto stalled = subscribe();
  auto reading = subscribe();
  const std::string offence(32, 'x');
  std::int64_t amount = 0;
  bool cut = false;
  while (!cut && amount < 200000) {
    for (int i = 0; i < 100; ++i) eventLog_.record(fineEvent(offence, ++amount));
    for (std::int64_t expected = amount - 99; expected <= amount; ++expected) {
      const std::optional<SseEvent> event = reading->next();
      ASSERT_TRUE(event && amountsIn(event->data).at(0) == expected) << "fine " << expected;
    }
    cut = stalled->endedByServer(std::chrono::milliseconds(0));
  }
  EXPECT_TRUE(cut || stalled->endedByServer()) << "still open after " << amount << " fines";
}

class CappedEventSubscribersTest : public EventSubscribersTest {
 protected:
  void SetUp() override {
    connectionCap_ = 3;
    EventSubscribersTest::SetUp();
  }
};

// Subscribers wait for events, not for their clients, so they are the least recently
// active; yet the idle connection is the one to make room.
TEST_F(CappedEventSubscribersTest, SubscribersCountAgainstTheCapButAnIdleConnectionIsEvictedFirst) {
  auto first = subscribe();
  test::Client idle(endpoint_);
  ASSERT_TRUE(idle.exchange(test::get("/fines")));
  auto second = subscribe();
  test::Client newcomer(endpoint_);
  ASSERT_TRUE(newcomer.exchange(test::get("/fines")));
  EXPECT_TRUE(idle.closedByServer());
  eventLog_.record(fineEvent("f", 1));
  expectFine(first->next(), 1);
  expectFine(second->next(), 1);

  auto third = subscribe();  // at the cap with subscribers and one other: the other goes
  EXPECT_TRUE(newcomer.closedByServer());
}

// The amount in a fine's JSON, or 0 for any other event.
std::int64_t amountOf(const std::string& json) {
  const std::vector<std::int64_t> amounts = amountsIn(json);
  return json.starts_with(R"({"type":"fine",)") && amounts.size() == 1 ? amounts[0] : 0;
}

// Who subscribes, how many fines come, and how often the poller drains meanwhile.
struct AudienceCase {
  const char* name;
  int sseSubscribers;  // at least one: its events are what the WebSockets must match
  int webSockets;
  int fines;
  int pollEvery;  // fines between drains while they come; 0: one drain after them all
};

void PrintTo(const AudienceCase& c, std::ostream* out) { *out << c.name; }

class AudienceTest : public EventSubscribersTest, public ::testing::WithParamInterface<AudienceCase> {};

TEST_P(AudienceTest, EverySubscriberSeesEveryFineInOrderWhileThePollerTakesEachOnce) {
  const AudienceCase& c = GetParam();
  std::vector<std::unique_ptr<test::WebSocketClient>> webSockets;
  for (int i = 0; i < c.webSockets; ++i) {
    webSockets.push_back(std::make_unique<test::WebSocketClient>(endpoint_));
    ASSERT_TRUE(webSockets.back()->open());
    EXPECT_EQ(webSockets.back()->next(), kHealthFalse) << "the health first, as on the SSE stream";
  }
  std::vector<std::unique_ptr<EventStreamClient>> subscribers;
  for (int i = 0; i < c.sseSubscribers; ++i) subscribers.push_back(subscribe());
  test::Client poller(endpoint_);
  std::vector<std::int64_t> polled;
  const auto poll = [&] {
    const std::optional<test::Answer> answer = poller.exchange(test::get("/fines"));
    ASSERT_TRUE(answer);
    for (const std::int64_t amount : amountsIn(answer->body)) polled.push_back(amount);
  };
  for (int amount = 1; amount <= c.fines; ++amount) {
    eventLog_.record(fineEvent("Exceso de velocidad", amount));
    if (c.pollEvery != 0 && amount % c.pollEvery == 0) poll();
  }
  poll();
  EXPECT_EQ(polled, oneTo(c.fines));

  for (int amount = 1; amount <= c.fines; ++amount) {
    std::optional<SseEvent> first;
    for (auto& subscriber : subscribers) {
      const std::optional<SseEvent> event = subscriber->next();
      expectFine(event, amount);
      ASSERT_TRUE(event);
      EXPECT_EQ(numberOf(*event), amount) << "ids number the run's fines in order";
      if (!first) first = event;
    }
    for (auto& webSocket : webSockets) EXPECT_EQ(webSocket->next(), first->data) << "the same JSON as the SSE data";
  }
  brantholm::testutil::setConnected(eventLog_, true);
  const std::string connected = R"({"type":"health","connected":true,"game":null,"state":"running","problem":null})";
  for (auto& subscriber : subscribers) EXPECT_EQ(subscriber->next(), (SseEvent{"health", "", connected}));
  for (auto& webSocket : webSockets) EXPECT_EQ(webSocket->next(), connected);
}

INSTANTIATE_TEST_SUITE_P(Audiences, AudienceTest,
                         ::testing::Values(AudienceCase{"ThreeSseSubscribersPolledEveryThirdFine", 3, 0, 20, 3},
                                           AudienceCase{"WebSocketsBesideAnSseSubscriberPolledOnceAfter", 1, 2, 10, 0}),
                         [](const ::testing::TestParamInfo<AudienceCase>& info) { return info.param.name; });

TEST_F(EventSubscribersTest, AWebSocketResumesAfterAnIdAndAnswersPingsAndCloses) {
  for (int amount = 1; amount <= 3; ++amount) eventLog_.record(fineEvent("f", amount));
  auto sse = subscribe("/events?after=000000000000-0");
  const std::string firstId = sse->next()->id;

  test::WebSocketClient webSocket(endpoint_, "/events?after=" + firstId);
  ASSERT_TRUE(webSocket.open());
  EXPECT_EQ(webSocket.next(), kHealthFalse);
  EXPECT_EQ(amountOf(webSocket.next().value_or("")), 2);
  EXPECT_EQ(amountOf(webSocket.next().value_or("")), 3);

  ASSERT_TRUE(webSocket.ping("still there?"));
  // The pong goes out between events once the ping is read, which may be after the next
  // event is on its way: fines keep the client reading until it comes.
  for (int amount = 4; amount <= 6 && !webSocket.lastPong(); ++amount) {
    eventLog_.record(fineEvent("f", amount));
    EXPECT_EQ(amountOf(webSocket.next().value_or("")), amount);
  }
  EXPECT_EQ(webSocket.lastPong(), "still there?") << "the pong carries the ping's payload";
  EXPECT_EQ(webSocket.close(4321), 4321) << "the close is echoed";
}

TEST_F(EventSubscribersTest, ASubscriberOfOtherTypesIsGivenTheHealthButNoFine) {
  auto tolls = subscribe("/events?events=toll,delivery");
  test::WebSocketClient everything(endpoint_, "/events?events=all");
  ASSERT_TRUE(everything.open());
  EXPECT_EQ(everything.next(), kHealthFalse);
  eventLog_.record(fineEvent("f", 1));
  brantholm::testutil::setConnected(eventLog_, true);
  EXPECT_EQ(amountOf(everything.next().value_or("")), 1);
  const std::optional<SseEvent> health = tolls->next();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->name, "health") << "the fine is not among its types";
}

struct AnswerCase {
  const char* what;
  std::string request;
  unsigned status;
  std::vector<std::string> headers;  // "Name: value" expected among the answer's
};

TEST_F(EventSubscribersTest, FaultyHandshakesAreRefusedAndElsewhereThereIsNoWebSocket) {
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::vector<AnswerCase> cases = {
      {"version 8",
       test::request("GET", "/events", upgrade + key + "Sec-WebSocket-Version: 8\r\n"),
       426,
       {"Sec-WebSocket-Version: 13", "Upgrade: websocket", "Connection: Upgrade, close"}},
      {"no upgrade token",
       test::request("GET", "/events", "Upgrade: websocket\r\n" + key + "Sec-WebSocket-Version: 13\r\n"),
       400,
       {}},
      {"to /fines", test::request("GET", "/fines", upgrade + key + "Sec-WebSocket-Version: 13\r\n"), 404, {}},
      {"an unknown event type",
       test::request("GET", "/events?events=peajes", upgrade + key + "Sec-WebSocket-Version: 13\r\n"),
       400,
       {"Content-Type: text/plain; charset=utf-8"}},
  };
  eventLog_.record(fineEvent("kept", 1));
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::Client client(endpoint_);
    const std::optional<test::Answer> answer = client.exchange(c.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    expectHeaders(*answer, c.headers);
    EXPECT_LE(std::count_if(answer->headers.begin(), answer->headers.end(),
                            [](const auto& header) { return header.first == "Connection"; }),
              1)
        << "one Connection header carries every token";
  }
  EXPECT_EQ(eventLog_.drain().size(), 1u) << "a WebSocket to /fines takes no fine";
}

TEST_F(EventSubscribersTest, BothVersionsGetTheStreamInTheirFraming) {
  for (const unsigned version : {10u, 11u}) {
    SCOPED_TRACE(version);
    EventStreamClient client(endpoint_, "/events", "", version);
    ASSERT_EQ(client.status(), 200u);
    EXPECT_EQ(client.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(client.header("Cache-Control"), "no-cache");
    EXPECT_EQ(client.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(client.header("Transfer-Encoding"), version == 11 ? "chunked" : "");
    EXPECT_EQ(client.next(), (SseEvent{"health", "", std::string(kHealthFalse)}));
    brantholm::testutil::setConnected(eventLog_, true);
    EXPECT_EQ(
        client.next(),
        (SseEvent{"health", "", R"({"type":"health","connected":true,"game":null,"state":"running","problem":null})"}));
    brantholm::testutil::setConnected(eventLog_, false);
    EXPECT_EQ(client.next(), (SseEvent{"health", "", std::string(kHealthFalse)}));
  }
}

TEST_F(EventSubscribersTest, HeadPreflightAndRedirectAnswerAsOnTheOtherRoutes) {
  const std::vector<AnswerCase> cases = {
      {"HEAD",
       test::request("HEAD", "/events"),
       200,
       {"Content-Type: text/event-stream", "Transfer-Encoding: chunked"}},
      {"preflight",
       test::request("OPTIONS", "/events", "Access-Control-Request-Method: GET\r\n"),
       204,
       {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: GET, POST, HEAD"}},
      {"unclean path", test::get("//events?after=x"), 301, {"Location: /events?after=x"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::Client client(endpoint_);
    ASSERT_TRUE(client.send(c.request));
    const std::optional<test::Answer> answer = client.receive(/*head=*/true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    expectHeaders(*answer, c.headers);
    const std::optional<test::Answer> next = client.exchange(test::get("/fines"));
    ASSERT_TRUE(next) << "the connection goes on after the answer";
    EXPECT_EQ(next->status, 200u);
  }
}

// A subscriber that reads nothing for a while leaves the server a write waiting for it;
// its ping, read meanwhile, must not start a second write: the stream stays whole.
TEST_F(EventSubscribersTest, AWebSocketThatFallsBehindThenPingsGetsEveryFrameWholeAndOnePong) {
  constexpr int kSmallReceiveBuffer = 4096;
  test::WebSocketClient webSocket(endpoint_, "/events", kSmallReceiveBuffer);
  ASSERT_TRUE(webSocket.open());
  EXPECT_EQ(webSocket.next(), kHealthFalse);
  constexpr int kFines = 400;  // far more than the sockets between hold, well within the backlog
  const std::string offence(200, 'o');
  for (int amount = 1; amount <= kFines; ++amount) eventLog_.record(fineEvent(offence, amount));
  // The server fills the sockets first, which is where the fault showed; the test holds
  // however the two interleave.
  ASSERT_TRUE(webSocket.waitForUnread(kSmallReceiveBuffer / 2));
  ASSERT_TRUE(webSocket.ping("behind"));
  for (int amount = 1; amount <= kFines; ++amount) ASSERT_EQ(amountOf(webSocket.next().value_or("")), amount);
  // The pong goes out between events once the ping is read, which may be after the next
  // event is on its way: fines keep the client reading until it comes.
  for (int amount = kFines + 1; amount <= kFines + 3 && !webSocket.lastPong(); ++amount) {
    eventLog_.record(fineEvent(offence, amount));
    EXPECT_EQ(amountOf(webSocket.next().value_or("")), amount);
  }
  EXPECT_EQ(webSocket.pongs(), 1);
  EXPECT_EQ(webSocket.lastPong(), "behind");
}

// A client the stop finds: how it comes, and what it sees of the stop, checked once
// `run()` has returned.
struct StopCase {
  const char* what;
  std::function<std::function<void()>(const net::ip::tcp::endpoint&)> arrive;
};

// A receive buffer small enough that the server's writes to a client that does not read
// soon wait for it.
constexpr int kTinyReceiveBuffer = 1024;

// How a client that never reads sees the stop: a reset at the end of the stop's bound.
// Wine ends such a socket without the reset; what shows there is that it ends at all.
void expectReset(test::Client& client) {
  const std::optional<boost::system::error_code> end = client.readToEnd();
  ASSERT_TRUE(end) << "the connection outlived the server";
#ifdef _WIN32
  EXPECT_TRUE(*end == net::error::connection_reset || *end == net::error::eof) << end->message();
#else
  EXPECT_EQ(*end, net::error::connection_reset) << end->message();
#endif
}

// Each stream ends as its framing allows, so that its client can tell a stop from a
// fault; a connection with no stream ends its side and waits for the client's end;
// what the client does not take by the end of the stop's bound is reset. `run()`
// returns once they are done, and one second later the server's port holds none of
// its connections but those the system keeps a short while after a clean close.
TEST_F(EventSubscribersTest, AStopEndsEachConnectionCleanlyOrResetsItAndLeavesNothing) {
  constexpr int kHeldFines = 360;
  auto watcher = subscribe();
  for (int amount = 1; amount <= kHeldFines; ++amount) eventLog_.record(fineEvent("held", amount));
  for (int amount = 1; amount <= kHeldFines; ++amount) expectFine(watcher->next(), amount);
  const std::vector<StopCase> cases = {
      {"a WebSocket subscriber",
       [](const auto& endpoint) -> std::function<void()> {
         auto webSocket = std::make_shared<test::WebSocketClient>(endpoint);
         EXPECT_TRUE(webSocket->open());
         EXPECT_TRUE(webSocket->next());
         return [webSocket] {
           EXPECT_FALSE(webSocket->next());
           EXPECT_EQ(webSocket->closeCode(), kCloseGoingAway);
         };
       }},
      {"a chunked subscriber",
       [](const auto& endpoint) -> std::function<void()> {
         auto chunked = std::make_shared<EventStreamClient>(endpoint);
         EXPECT_TRUE(chunked->next());
         return [chunked] {
           EXPECT_TRUE(chunked->endedByServer());
           EXPECT_TRUE(chunked->complete()) << "the last chunk came";
         };
       }},
      {"an HTTP/1.0 subscriber",
       [](const auto& endpoint) -> std::function<void()> {
         auto untilClose = std::make_shared<EventStreamClient>(endpoint, "/events", "", 10);
         EXPECT_TRUE(untilClose->next());
         return [untilClose] {
           EXPECT_TRUE(untilClose->endedByServer());
           EXPECT_TRUE(untilClose->complete());
         };
       }},
      {"a kept-alive client that read its answer",
       [](const auto& endpoint) -> std::function<void()> {
         auto idle = std::make_shared<test::Client>(endpoint);
         EXPECT_TRUE(idle->exchange(test::get("/health")));
         return [idle] { EXPECT_TRUE(idle->closedByServer()); };
       }},
      {"a kept-alive client that ends its side when the server does",
       [](const auto& endpoint) -> std::function<void()> {
         auto idle = std::make_shared<test::Client>(endpoint);
         EXPECT_TRUE(idle->exchange(test::get("/health")));
         auto closer = std::make_shared<std::thread>([idle] {
           EXPECT_TRUE(idle->closedByServer());
           idle->shutdown();
         });
         return [closer] { closer->join(); };
       }},
      {"a kept-alive client that does not read its answer",
       [](const auto& endpoint) -> std::function<void()> {
         auto unread = std::make_shared<test::Client>(endpoint, kTinyReceiveBuffer);
         EXPECT_TRUE(unread->send(test::get("/fines")));  // the held fines: more than the sockets take at once
         return [unread] { expectReset(*unread); };
       }},
      {"a client that asks to close and does not read its answer",
       [](const auto& endpoint) -> std::function<void()> {
         auto unread = std::make_shared<test::Client>(endpoint, kTinyReceiveBuffer);
         EXPECT_TRUE(unread->send(test::request("GET", "/health", "Connection: close\r\n")));
         // Its answer and the server's end fit in its buffer: the reset comes after them.
         return [unread] { EXPECT_TRUE(unread->readToEnd()) << "the connection outlived the server"; };
       }},
      {"a subscriber behind in a replay, reading 512 bytes every 10 ms",
       [](const auto& endpoint) -> std::function<void()> {
         auto behind = std::make_shared<EventStreamClient>(endpoint, "/events?events=all&after=other-run-1");
         EXPECT_EQ(behind->status(), 200u);
         auto reader = std::make_shared<std::thread>([behind] {
           char bytes[512];
           boost::system::error_code ec;
           while (!ec) {
             std::this_thread::sleep_for(10ms);
             behind->socket().read_some(net::buffer(bytes), ec);
           }
         });
         return [reader] { reader->join(); };
       }},
  };
  std::vector<std::function<void()>> checks;
  for (const StopCase& c : cases) checks.push_back(c.arrive(endpoint_));

  httpServer_->stop();
  server_.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    checks[i]();
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(test::connectionsBesidesTimeWait(endpoint_.port()), std::vector<std::string>{});
}

// Subscribers that never read hold the server's writes; at the end of the stop's bound
// they are reset, so that nothing of theirs outlives the server, and a server started
// at once can take the port. Wine ends such a socket without the reset; what shows
// there is that it ends at all.
TEST_F(EventSubscribersTest, AStopResetsSubscribersThatNeverReadAndFreesThePortAtOnce) {
  std::vector<std::unique_ptr<test::Client>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<test::Client>(endpoint_, kTinyReceiveBuffer));
    ASSERT_TRUE(stalled.back()->send(test::get("/events?events=all")));
    ASSERT_TRUE(stalled.back()->receive(/*head=*/true)) << "subscribed";
  }
  auto watcher = subscribe();
  // Far more than the sockets between hold, well within the backlog: once the watcher
  // has the last, the server's writes to the others wait for them.
  constexpr int kFines = 400;
  const std::string offence(200, 'o');
  for (int amount = 1; amount <= kFines; ++amount) eventLog_.record(fineEvent(offence, amount));
  for (int amount = 1; amount <= kFines; ++amount) expectFine(watcher->next(), amount);

  httpServer_->stop();
  server_.join();
  for (auto& client : stalled) expectReset(*client);
  HttpServer again(RouteTable{});
  const Listening listening = again.listen(endpoint_);
  EXPECT_FALSE(listening.error) << listening.error.message();
}

}  // namespace
}  // namespace brantholm
