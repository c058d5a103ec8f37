// A client polling "/fines" or "/health" on an open connection must cost the server no
// allocation once the connection is set up, and an event must cost it none per
// subscriber. This binary counts every allocation that the server's thread makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "capture/event_log.h"
#include "service/server/http_server.h"
#include "service/routes.h"
#include "tests/counting_new.h"
#include "tests/http_test_client.h"
#include "tests/fine_events.h"
#include "tests/log_health.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

namespace net = boost::asio;

TEST(HttpAllocationTest, RequestsOnAnOpenConnectionAllocateNothing) {
  EventLog eventLog;
  brantholm::testutil::setConnected(eventLog, true);
  RouteTable routes;
  routes.emplace("/fines",
                 Route([&eventLog] { return finesHandler(eventLog); }, RouteKind::plain, RouteEffect::changesState));
  routes.emplace("/health", [&eventLog] { return healthHandler(eventLog); });
  HttpServer httpServer(std::move(routes));
  const Listening listening = httpServer.listen({net::ip::address_v4::loopback(), 0});
  ASSERT_FALSE(listening.error) << listening.error.message();
  std::thread server([&] {
    test::countAllocationsOn(std::this_thread::get_id());
    EXPECT_FALSE(httpServer.run());
  });

  test::Client client(listening.endpoint);
  const auto ask = [&](const std::string& bytes, bool head, int times) {
    for (int i = 0; i < times; ++i) {
      const std::optional<test::Answer> answer = client.exchange(bytes, head);
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 200u);
    }
  };
  const std::string requests[] = {
      test::get("/health"), test::get("/fines"), test::request("HEAD", "/fines"),
      test::request("POST", "/fines", "Content-Length: 4\r\n") + "body",
      "GET /fines HTTP/1.1\r\nHost: localhost:25556\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n\r\n"};
  for (const std::string& bytes : requests) {
    SCOPED_TRACE(bytes);
    const bool head = bytes.starts_with("HEAD");
    ask(bytes, head, 3);  // the connection's buffers take their size
    const long before = test::allocationsCounted();
    ask(bytes, head, 500);
    EXPECT_EQ(test::allocationsCounted() - before, 0);
  }

  httpServer.stop();
  server.join();
}

// What the server's thread allocates to give `fines` fines to `subscriberCount`
// subscribers of `target`, once a few fines have given every buffer its size.
long allocationsToStream(std::size_t subscriberCount, int fines, const std::string& target = "/events") {
  constexpr int kWarmUp = 3;
  EventLog eventLog;
  HttpServer httpServer(bridgeRoutes(eventLog), kNoConnectionCap, eventFeedOf(eventLog));
  const Listening listening = httpServer.listen({net::ip::address_v4::loopback(), 0});
  EXPECT_FALSE(listening.error) << listening.error.message();
  std::thread server([&] {
    test::countAllocationsOn(std::this_thread::get_id());
    EXPECT_FALSE(httpServer.run());
  });
  std::vector<std::unique_ptr<test::Client>> subscribers;
  for (std::size_t i = 0; i < subscriberCount; ++i) {
    subscribers.push_back(std::make_unique<test::Client>(listening.endpoint));
    EXPECT_TRUE(subscribers.back()->send(test::get(target)));
    EXPECT_TRUE(subscribers.back()->skipEvents(1));  // the health event
  }
  const auto streamFines = [&](int count) {
    for (int i = 0; i < count; ++i) {
      eventLog.record(fineEvent("Exceso de velocidad", 120));
      for (auto& subscriber : subscribers) EXPECT_TRUE(subscriber->skipEvents(1));
    }
  };
  streamFines(kWarmUp);
  const long before = test::allocationsCounted();
  streamFines(fines);
  const long allocations = test::allocationsCounted() - before;
  httpServer.stop();
  server.join();
  return allocations;
}

// Each fine is rendered once, whatever the number of subscribers: the same fines cost
// as many allocations with twenty subscribers as with one.
TEST(HttpAllocationTest, EventsAllocateNothingPerSubscriber) {
  constexpr int kFines = 200;
  const long withOne = allocationsToStream(1, kFines);
  const long withTwenty = allocationsToStream(20, kFines);
  EXPECT_EQ(withTwenty, withOne);
  const long withTwentyOfAllTypes = allocationsToStream(20, kFines, "/events?events=all");
  EXPECT_EQ(withTwentyOfAllTypes, withOne) << "subscribers that name their types cost the same";
}

}  // namespace
}  // namespace brantholm
