#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "capture/fine_queue.h"
#include "service/http_date.h"
#include "service/router.h"
#include "service/routes.h"

namespace brantholm {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers headersOf(const Reply& reply) {
  Headers headers;
  for (const Header& header : reply.headers) headers.emplace_back(header.name, header.value);
  return headers;
}

class FinesHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { drainFines(); }
};

TEST_F(FinesHandlerTest, AnswersEmptyArrayWhenNothingIsPending) {
  const Reply reply = finesHandler();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(headersOf(reply), (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(reply.body, "[]\n");
}

TEST_F(FinesHandlerTest, HandsOutPendingFinesInOrderExactlyOnce) {
  appendFine({"Exceso de velocidad", 300});
  appendFine({"Luz roja", -5});
  EXPECT_EQ(finesHandler().body,
            R"([{"offence":"Exceso de velocidad","amount":300},{"offence":"Luz roja","amount":-5}])"
            "\n");
  EXPECT_EQ(finesHandler().body, "[]\n");
  EXPECT_TRUE(drainFines().empty());
}

TEST(HealthHandlerTest, ReportsConnectedAsPlainText) {
  for (const bool state : {false, true}) {
    const std::atomic<bool> connected{state};
    const Reply reply = healthHandler(connected);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(headersOf(reply), (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(reply.body, state ? R"({"ok":true,"connected":true})" : R"({"ok":true,"connected":false})");
  }
}

RouteTable stubRoutes() {
  RouteTable routes;
  routes.emplace("/fines", [] { return textReply(200, "fines"); });
  routes.emplace("/health", [] { return textReply(200, "health"); });
  return routes;
}

struct RouteCase {
  std::string target;
  unsigned status;
  std::string bodyOrLocation;  // the route's body for 200, the Location for 301
};

TEST(RouteRequestTest, MatchesExactDecodedPathsAndRedirectsToCleanOnes) {
  const RouteCase cases[] = {
      {"/fines", 200, "fines"},
      {"/health?verbose=1", 200, "health"},
      {"/%66ines", 200, "fines"},
      {"/%68%65%61%6C%74%68", 200, "health"},
      {"http://127.0.0.1:25556/fines", 200, "fines"},
      {"//fines", 301, "/fines"},
      {"/%2Ffines", 301, "/fines"},
      {"/x/../fines", 301, "/fines"},
      {"/./health", 301, "/health"},
      {"/fines/.", 301, "/fines"},
      {"/fines/./", 301, "/fines/"},
      {"/../fines", 301, "/fines"},
      {"/%2e%2e/fines", 301, "/fines"},
      {"//fines?a=1&b", 301, "/fines?a=1&b"},
      {"//fines?", 301, "/fines"},
      {"/x/..//health?q=%41", 301, "/health?q=%41"},
      {"http://host//fines?q", 301, "/fines?q"},
      {"http://host", 301, "/"},
      {"//a%0D%0Ab%25", 301, "/a%0D%0Ab%25"},
      {"//x?a b\r\n", 301, "/x?a%20b%0D%0A"},
  };
  const RouteTable routes = stubRoutes();
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = routeRequest(routes, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_FALSE(reply.closeConnection);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.bodyOrLocation);
    } else {
      EXPECT_EQ(headersOf(reply), (Headers{{"Location", c.bodyOrLocation}}));
    }
  }
}

TEST(RouteRequestTest, AnswersOtherPathsWithNotFound) {
  const RouteTable routes = stubRoutes();
  for (const char* target : {"/", "/fines/", "/fines/x", "/Fines", "/finesx", "/fines%00"}) {
    SCOPED_TRACE(target);
    const Reply reply = routeRequest(routes, target);
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(headersOf(reply),
              (Headers{{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(reply.body, "404 page not found\n");
    EXPECT_FALSE(reply.closeConnection);
  }
}

TEST(RouteRequestTest, RejectsUnreadableTargetsAndCloses) {
  const RouteTable routes = stubRoutes();
  for (const char* target : {"/%zz", "/fines%4", "/%", "fines", "*", "", "host:80"}) {
    SCOPED_TRACE(target);
    const Reply reply = routeRequest(routes, target);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, "400 Bad Request");
    EXPECT_TRUE(reply.closeConnection);
  }
}

TEST(BadRequestReplyTest, NamesTheStatus) {
  EXPECT_EQ(badRequestReply(413).body, "413 Request Entity Too Large");
  EXPECT_EQ(badRequestReply(431).body, "431 Request Header Fields Too Large");
  EXPECT_EQ(headersOf(badRequestReply(431)), (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
}

TEST(HttpDateTest, WritesImfFixdateInGmt) {
  using namespace std::chrono;
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{year{2026} / December / 15} + 10h, "Tue, 15 Dec 2026 10:00:00 GMT"},
      {sys_days{year{2024} / February / 29} + 23h + 59min + 59s + 999ms, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{year{2000} / March / 1} + 7h + 5min + 9s, "Wed, 01 Mar 2000 07:05:09 GMT"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(httpDate(time), text);
}

}  // namespace
}  // namespace brantholm
