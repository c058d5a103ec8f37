// The service's event stream beside its /fines drain: every subscriber sees every
// fine in order, the drain hands each out once, and a subscriber that comes back
// misses nothing.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/block_layout.h"
#include "platform/published_block.h"
#include "platform/telemetry_block_name.h"
#include "tests/block_cleanup.h"
#include "tests/e2e/service_fixture.h"
#include "tests/event_stream_client.h"
#include "tests/websocket_client.h"

namespace brantholm::e2e {
namespace {

using test::EventStreamClient;
using test::SseEvent;

class EventStreamTest : public PublishedBlockTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PublishedBlockTest::SetUp());
    activate(12);
    publish("hold 0");
  }

  // A subscriber once the stream has taken it: its first event, the health, has come.
  static std::unique_ptr<EventStreamClient> subscribe(std::string_view headers = "",
                                                      std::string_view target = "/events") {
    auto subscriber = std::make_unique<EventStreamClient>(serviceEndpoint(), target, headers);
    const std::optional<SseEvent> health = subscriber->next(20s);
    EXPECT_TRUE(health && health->name == "health") << "no health event first";
    return subscriber;
  }

  // Publishes the fine of `amount` and waits until the service has reported it, so that
  // no flip of the flag goes unseen however slow the machine.
  void publishFine(int amount) {
    publish("fine " + std::to_string(amount) + " Carga excesiva");
    ASSERT_EQ(nextServiceLine(), fineLine(amount));
  }

  // The next `count` fines the subscriber is given, as amounts, checking that their ids
  // rise; stops at anything else.
  static std::vector<std::int64_t> nextFines(EventStreamClient& subscriber, int count, std::string* lastId = nullptr) {
    std::vector<std::int64_t> amounts;
    std::uint64_t lastNumber = 0;
    while (static_cast<int>(amounts.size()) < count) {
      const std::optional<SseEvent> event = subscriber.next(20s);
      if (!event || event->name != "fine") break;
      const std::uint64_t number = std::stoull(event->id.substr(event->id.find('-') + 1));
      EXPECT_GT(number, lastNumber) << event->id;
      lastNumber = number;
      amounts.push_back(amountsIn("[" + event->data + "]").at(0));
      if (lastId) *lastId = event->id;
    }
    return amounts;
  }
};

std::vector<std::int64_t> range(int first, int last) {
  std::vector<std::int64_t> numbers(static_cast<std::size_t>(last - first + 1));
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

// Who subscribes, how many fines come, and whether the drain polls while they come.
struct AudienceCase {
  const char* name;
  int sseSubscribers;  // at least one: its events are what the WebSockets must match
  int webSockets;
  int fines;
  bool pollWhilePublishing;  // else one drain after them all
};

void PrintTo(const AudienceCase& c, std::ostream* out) { *out << c.name; }

class AudienceTest : public EventStreamTest, public ::testing::WithParamInterface<AudienceCase> {};

TEST_P(AudienceTest, EachSubscriberSeesEveryFineAndTheDrainHandsEachOutOnce) {
  const AudienceCase& c = GetParam();
  std::vector<std::unique_ptr<test::WebSocketClient>> webSockets;
  for (int i = 0; i < c.webSockets; ++i) {
    webSockets.push_back(std::make_unique<test::WebSocketClient>(serviceEndpoint()));
    ASSERT_TRUE(webSockets.back()->open());
    EXPECT_EQ(webSockets.back()->next(20s),
              R"({"type":"health","connected":true,"game":null,"state":"running","problem":null})");
  }
  std::vector<std::unique_ptr<EventStreamClient>> subscribers;
  for (int i = 0; i < c.sseSubscribers; ++i) subscribers.push_back(subscribe());
  std::atomic<bool> publishing{true};
  std::vector<std::int64_t> polled;
  const auto poll = [&] {
    const std::vector<std::int64_t> batch = amountsIn(bodyOf("/fines"));
    polled.insert(polled.end(), batch.begin(), batch.end());
  };
  std::thread poller;
  if (c.pollWhilePublishing) {
    poller = std::thread([&] {
      for (bool last = false; !last;) {
        last = !publishing;
        poll();
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  for (int amount = 1; amount <= c.fines; ++amount) publishFine(amount);
  publishing = false;
  if (poller.joinable()) {
    poller.join();
  } else {
    poll();
  }
  EXPECT_EQ(polled, range(1, c.fines)) << "the drain hands out each fine once";

  std::vector<std::uint64_t> lastNumbers(subscribers.size());
  for (int amount = 1; amount <= c.fines; ++amount) {
    std::optional<std::string> data;
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
      const std::optional<SseEvent> event = subscribers[i]->next(20s);
      ASSERT_TRUE(event && event->name == "fine") << "fine " << amount;
      EXPECT_EQ(amountsIn("[" + event->data + "]"), (std::vector<std::int64_t>{amount}));
      const std::uint64_t number = std::stoull(event->id.substr(event->id.find('-') + 1));
      EXPECT_GT(number, lastNumbers[i]) << event->id;
      lastNumbers[i] = number;
      if (!data) data = event->data;
    }
    for (auto& webSocket : webSockets) EXPECT_EQ(webSocket->next(20s), data);
  }
}

INSTANTIATE_TEST_SUITE_P(Audiences, AudienceTest,
                         ::testing::Values(AudienceCase{"ThreeSseSubscribersWhileAPollerDrains", 3, 0, 12, true},
                                           AudienceCase{"WebSocketsBesideAnSseSubscriberDrainedAfter", 1, 2, 6, false}),
                         [](const ::testing::TestParamInfo<AudienceCase>& info) { return info.param.name; });

TEST_F(EventStreamTest, ASubscriberThatComesBackMissesNothingAndSeesNothingTwice) {
  auto subscriber = subscribe();
  publishFine(1);
  publishFine(2);
  std::string lastId;
  ASSERT_EQ(nextFines(*subscriber, 2, &lastId), range(1, 2));
  subscriber.reset();
  publishFine(3);
  publishFine(4);

  subscriber = subscribe("Last-Event-ID: " + lastId + "\r\n");
  publishFine(5);
  EXPECT_EQ(nextFines(*subscriber, 3), range(3, 5));
}

TEST_F(EventStreamTest, EmptyIdsAreNoneAndAnUnknownEventTypeIsNamedAsSuch) {
  publishFine(1);
  auto emptyAfter = subscribe("", "/events?after=");
  auto emptyHeader = subscribe("Last-Event-ID: \r\n", "/events?events=fine");
  publishFine(2);
  EXPECT_EQ(nextFines(*emptyAfter, 1), range(2, 2)) << "live only";
  EXPECT_EQ(nextFines(*emptyHeader, 1), range(2, 2)) << "live only";

  // Over HTTP and as a WebSocket handshake alike, the answer names each word it refused.
  const std::string webSocketHeaders =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  const std::pair<std::string, std::string> refusals[] = {
      {test::get("/events?events=fine,peaje"), R"("peaje")"},
      {test::request("GET", "/events?Events=Fines,+tols,FINEZ,Tols", webSocketHeaders), R"("tols", "FINEZ")"},
  };
  for (const auto& [bytes, named] : refusals) {
    const std::optional<test::Answer> refused = ask(bytes);
    ASSERT_TRUE(refused) << bytes;
    EXPECT_EQ(refused->status, 400u) << bytes;
    EXPECT_EQ(refused->body, "unknown event type in events=: " + named +
                                 "; accepted: fine, toll, ferry, train, delivery, cancellation, all\n");
  }
}

// The gameplay events the client is given next, as "type data", up to `count`; the
// health events between them are passed over.
std::vector<std::string> nextGameplayEvents(EventStreamClient& subscriber, int count) {
  std::vector<std::string> events;
  while (static_cast<int>(events.size()) < count) {
    const std::optional<SseEvent> event = subscriber.next(20s);
    if (!event) break;
    if (event->name != "health") events.push_back(event->name + " " + event->data);
  }
  return events;
}

bool carries(const std::string& event, std::string_view fields) { return event.find(fields) != std::string::npos; }

// A session of every kind of event, in dollars: a client that asks for all of them gets
// each in order with its fields, one that asks for tolls and ferries gets those alone,
// and the default stream, /fines and the console keep to the fines.
TEST_F(EventStreamTest, AWholeSessionReachesEachClientAsItAsks) {
  publish("hold 400");  // each flag held past a poll, so that none flips twice unseen
  publish("game ats");
  auto everything = subscribe("", "/events?events=all");
  auto tollsAndFerries = subscribe("", "/events?events=toll,ferry");
  auto spelledLoosely = subscribe("", "/events?Events=Tolls,%20FERRIES");
  test::WebSocketClient trains(serviceEndpoint(), "/events?EVENTS=+Trains+,delivery");
  ASSERT_TRUE(trains.open());
  auto finesOnly = subscribe();
  for (const char* command : {"fine 120 Carga excesiva", "toll 15", "ferry 350 Calais Dover calais dover",
                              "train 200 Folkestone Calais folkestone calais", "delivery 12345 420 0.5 1234.5 611 1 0",
                              "cancel 5000", "toll 1", "fine 7 Carga excesiva"}) {
    publish(command);
  }
  EXPECT_EQ(nextServiceLine(), fineLine(120));
  EXPECT_EQ(nextServiceLine(), fineLine(7)) << "the console shows the fines alone";

  const std::vector<std::string> all = nextGameplayEvents(*everything, 8);
  ASSERT_EQ(all.size(), 8u);
  const char* types[] = {"fine", "toll", "ferry", "train", "delivery", "cancellation", "toll", "fine"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].starts_with(std::string(types[i]) + " ")) << all[i];
    EXPECT_TRUE(carries(all[i], R"("currency":"USD")")) << all[i];
  }
  EXPECT_TRUE(carries(all[2], R"("amount":350,"from":"Calais","to":"Dover","fromId":"calais","toId":"dover")"));
  EXPECT_TRUE(carries(all[4], R"("revenue":12345,"earnedXp":420,"cargoDamage":0.5,"distanceKm":1234.5,)"
                              R"("deliveryMinutes":611,"autoParked":true,"autoLoaded":false)"));
  EXPECT_TRUE(carries(all[5], R"("penalty":5000)"));

  const std::vector<std::string> asked = nextGameplayEvents(*tollsAndFerries, 3);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(carries(asked[0], R"("type":"toll","id")") && carries(asked[0], R"("amount":15)")) << asked[0];
  EXPECT_TRUE(carries(asked[1], R"("type":"ferry")")) << asked[1];
  EXPECT_TRUE(carries(asked[2], R"("amount":1,)")) << asked[2];
  EXPECT_EQ(nextGameplayEvents(*spelledLoosely, 3), asked) << "the same types, spelt as the overlay takes them";

  std::vector<std::string> trainsAndDeliveries;
  while (trainsAndDeliveries.size() < 2) {
    const std::optional<std::string> message = trains.next();
    ASSERT_TRUE(message) << "the WebSocket got " << testing::PrintToString(trainsAndDeliveries);
    if (!message->starts_with(R"({"type":"health")")) trainsAndDeliveries.push_back(*message);
  }
  EXPECT_TRUE(trainsAndDeliveries[0].starts_with(R"({"type":"train")")) << trainsAndDeliveries[0];
  EXPECT_TRUE(trainsAndDeliveries[1].starts_with(R"({"type":"delivery")")) << trainsAndDeliveries[1];

  const std::vector<std::string> fines = nextGameplayEvents(*finesOnly, 2);
  ASSERT_EQ(fines.size(), 2u);
  EXPECT_TRUE(carries(fines[0], R"("amount":120,)")) << fines[0];
  EXPECT_TRUE(carries(fines[1], R"("amount":7,)")) << fines[1];
  EXPECT_EQ(amountsIn(bodyOf("/fines")), (std::vector<std::int64_t>{120, 7}));
}

// A stream subscribed before any block exists; the service starts with none.
class HealthStreamTest : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    subscriber_ = std::make_unique<EventStreamClient>(serviceEndpoint());
    ASSERT_EQ(nextHealth(), kWaiting);
  }

  void TearDown() override {
    if (unusable_) removePublishedBlock(unusable_);
  }

  std::string nextHealth() {
    const std::optional<SseEvent> event = subscriber_->next(20s);
    if (!event) return "(nothing)";
    return event->name + " " + event->data;
  }

  // A block of `size` bytes, made by this test, as a publisher of another kind would.
  void publishUnusable(std::size_t size) {
    CreatedBlock created = createPublishedBlock(size);
    ASSERT_TRUE(created.block) << created.error;
    unusable_ = created.block;
  }

  static constexpr std::string_view kWaiting =
      R"(health {"type":"health","connected":false,"game":null,"state":"waiting","problem":null})";

  std::unique_ptr<EventStreamClient> subscriber_;
  PublishedBlock unusable_;
};

std::string healthOf(std::string_view game, std::string_view state) {
  return R"(health {"type":"health","connected":true,"game":)" + std::string(game) + R"(,"state":")" +
         std::string(state) + R"(","problem":null})";
}

TEST_F(HealthStreamTest, FollowsTheGameFromRunningToPausedToStopped) {
  publish("create");
  EXPECT_EQ(nextServiceLine(), kOpenNotice);
  EXPECT_EQ(nextHealth(), healthOf("null", "stopped"));
  const std::pair<std::string_view, std::string> steps[] = {
      {"game ets2", healthOf(R"("ets2")", "stopped")}, {"active 1", healthOf(R"("ets2")", "running")},
      {"pause 1", healthOf(R"("ets2")", "paused")},    {"pause 0", healthOf(R"("ets2")", "running")},
      {"active 0", healthOf(R"("ets2")", "stopped")},
  };
  for (const auto& [command, health] : steps) {
    publish(command);
    EXPECT_EQ(nextHealth(), health) << command;
  }
  publish("remove");
  EXPECT_EQ(nextServiceLine(), kClosedNotice);
  EXPECT_EQ(nextHealth(), kWaiting);
}

// A block too small for the service: the reason, once on the stream and once on the
// console, and gone with the block.
TEST_F(HealthStreamTest, SaysWhyABlockCannotBeOpenedUntilItGoes) {
  ASSERT_NO_FATAL_FAILURE(publishUnusable(1024));
  const std::string problem = nextHealth();
  const std::string size = std::to_string(test::kSizeToldOf1KiB);
  EXPECT_TRUE(problem.starts_with(R"(health {"type":"health","connected":false,"game":null,"state":"waiting",)"
                                  R"("problem":{"reason":"too-small","system":")"))
      << problem;
  EXPECT_TRUE(problem.ends_with(R"(","size":)" + size + R"(,"sizeAtMost":)" +
                                (test::kSizeToldInPages ? "true" : "false") + R"(,"needed":32768}})"))
      << problem;
  EXPECT_EQ(nextServiceLine(), "[velkor] no se puede abrir la memoria compartida: el bloque del juego tiene " +
                                   std::string(test::kSizeToldInPages ? "como mucho " : "") + size +
                                   " bytes y se esperan 32768 — actualiza el plugin de telemetría del juego");
  removePublishedBlock(unusable_);
  EXPECT_EQ(nextHealth(), kWaiting);
  publish("create");
  EXPECT_EQ(nextServiceLine(), kOpenNotice) << "no second line about the block";
}

#ifndef _WIN32
// Another account's block, as a game run by another user leaves it: given away before it
// is sized, so that the service never sees it as this account's.
TEST_F(HealthStreamTest, SaysAnotherAccountsBlockIsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a block away takes root";
  const int fd = ::shm_open(kTelemetryBlockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fchown(fd, 65534, 65534), 0);
  EXPECT_EQ(::ftruncate(fd, block::kSize), 0);
  ::close(fd);
  EXPECT_EQ(nextHealth(),
            R"(health {"type":"health","connected":false,"game":null,"state":"waiting",)"
            R"("problem":{"reason":"access-denied","system":"shm_open: the block belongs to another user"}})");
  EXPECT_EQ(
      nextServiceLine(),
      "[velkor] no se puede abrir la memoria compartida: shm_open: the block belongs to another user — ejecuta el "
      "juego y Brantholm con el mismo usuario (o los dos como administrador)");
  ::shm_unlink(kTelemetryBlockName);
  EXPECT_EQ(nextHealth(), kWaiting);
}
#endif

}  // namespace
}  // namespace brantholm::e2e
