#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "capture/event_log.h"
#include "service/events/event_types.h"
#include "service/http/http_date.h"
#include "service/http/refusal.h"
#include "service/http/router.h"
#include "service/pages.h"
#include "service/routes.h"
#include "tests/fine_events.h"
#include "tests/log_health.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers headersOf(const Reply& reply) {
  Headers headers;
  for (const Header& header : reply.headers) headers.emplace_back(header.name, header.value);
  return headers;
}

TEST(FinesHandlerTest, AnswersEmptyArrayWhenNothingIsPending) {
  EventLog log;
  const Reply reply = finesHandler(log);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(headersOf(reply), (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(reply.body, "[]\n");
}

TEST(FinesHandlerTest, HandsOutPendingFinesInOrderExactlyOnce) {
  EventLog log;
  log.record(fineEvent("Exceso de velocidad", 300));
  log.record(fineEvent("Luz roja", -5));
  EXPECT_EQ(finesHandler(log).body,
            R"([{"offence":"Exceso de velocidad","amount":300},{"offence":"Luz roja","amount":-5}])"
            "\n");
  EXPECT_EQ(finesHandler(log).body, "[]\n");
  EXPECT_TRUE(log.drain().empty());
}

TEST(HealthHandlerTest, ReportsConnectedAsPlainText) {
  for (const bool state : {false, true}) {
    EventLog log;
    brantholm::testutil::setConnected(log, state);
    const Reply reply = healthHandler(log);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(headersOf(reply), (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(reply.body, state ? R"({"ok":true,"connected":true})" : R"({"ok":true,"connected":false})");
  }
}

// The page served is the release's overlay.html, as the build made it from web/.
TEST(OverlayHandlerTest, ServesTheReleasedOverlayAsHtml) {
  std::ifstream file(BRANTHOLM_OVERLAY, std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(page.empty());
  const Reply reply = overlayHandler();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(headersOf(reply), (Headers{{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(reply.body.view(), page);
}

RouteTable stubRoutes() {
  RouteTable routes;
  routes.emplace("/fines", [] { return textReply(200, "fines"); });
  routes.emplace("/health", [] { return textReply(200, "health"); });
  return routes;
}

RequestHead getOf(std::string_view target) { return RequestHead{.method = "GET", .target = target}; }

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
    const Reply reply = routeRequest(routes, getOf(c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_FALSE(reply.closeConnection);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.bodyOrLocation);
      EXPECT_EQ(headersOf(reply),
                (Headers{{"Content-Type", "text/plain; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"}}));
    } else {
      EXPECT_EQ(headersOf(reply), (Headers{{"Location", c.bodyOrLocation}}));
    }
  }
}

TEST(RouteRequestTest, AnswersOtherPathsWithNotFound) {
  const RouteTable routes = stubRoutes();
  for (const char* target : {"/", "/fines/", "/fines/x", "/Fines", "/finesx", "/fines%00"}) {
    SCOPED_TRACE(target);
    const Reply reply = routeRequest(routes, getOf(target));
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
    const Reply reply = routeRequest(routes, getOf(target));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, "400 Bad Request");
    EXPECT_TRUE(reply.closeConnection);
  }
}

struct EventRouteCase {
  std::string target;
  std::string lastEventId;
  bool asksWebSocket;
  unsigned status;
  EventTypeSet kinds;  // of the subscription, for 200
  std::optional<std::string> resumeAfter;
  std::string refused = {};  // for 400, the words the answer names
};

// The list of event types and the resume point are read before the connection
// subscribes: an unknown name is answered, never streamed.
TEST(EventStreamRouteTest, OpensTheStreamForKnownTypesAndNamesThemForAnUnknownOne) {
  EventLog log;
  const RouteTable routes = bridgeRoutes(log);
  const EventTypeSet tollsAndFerries = setOf(EventType::toll) | setOf(EventType::ferry);
  const EventTypeSet finesAndTolls = kFinesOnly | setOf(EventType::toll);
  const EventRouteCase cases[] = {
      {"/events", "", false, 200, kFinesOnly, std::nullopt},
      {"/events?events=toll,ferry", "", false, 200, tollsAndFerries, std::nullopt},
      {"/events?after=x-1&events=all", "", true, 200, kAllEventTypes, "x-1"},
      {"/events?after=x-1", "y-2", false, 200, kFinesOnly, "y-2"},
      {"/events?events=", "", false, 200, kFinesOnly, std::nullopt},
      {"/events?events=fines", "", false, 200, kFinesOnly, std::nullopt},
      {"/events?events=Fine", "", true, 200, kFinesOnly, std::nullopt},
      {"/events?events=ALL", "", false, 200, kAllEventTypes, std::nullopt},
      {"/events?Events=all", "", true, 200, kAllEventTypes, std::nullopt},
      {"/events?events=fine,%20toll", "", false, 200, finesAndTolls, std::nullopt},
      {"/events?events=Tolls+,+FERRIES", "", true, 200, tollsAndFerries, std::nullopt},
      {"/events?events=fine,tolls", "", false, 200, finesAndTolls, std::nullopt},
      {"/events?events=health", "", true, 400, 0, std::nullopt, R"("health")"},
      {"/events?events=finez,tol,Finez", "", false, 400, 0, std::nullopt, R"("finez", "tol")"},
      {"/events?EVENTS=fine,tolll", "", true, 400, 0, std::nullopt, R"("tolll")"},
      {"/events?events=%zz", "", false, 400, 0, std::nullopt, R"("%zz")"},
  };
  for (const EventRouteCase& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = routeRequest(
        routes, {.method = "GET", .target = c.target, .asksWebSocket = c.asksWebSocket, .lastEventId = c.lastEventId});
    EXPECT_EQ(reply.status, c.status);
    ASSERT_EQ(reply.subscription.has_value(), c.status == 200);
    if (reply.subscription) {
      EXPECT_EQ(reply.subscription->kinds, c.kinds);
      EXPECT_EQ(reply.subscription->resumeAfter, c.resumeAfter);
    }
    if (c.status == 400) {
      EXPECT_EQ(reply.body, "unknown event type in events=: " + c.refused +
                                "; accepted: fine, toll, ferry, train, delivery, cancellation, all\n");
      EXPECT_EQ(headersOf(reply),
                (Headers{{"Content-Type", "text/plain; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"}}));
    }
  }
}

// Every route answers under the service's own names only; a page of another site, and a
// browser's own prefetch, may read every route but the one that takes the fines.
TEST(OriginRouteTest, EveryRouteAnswersItsOwnNamesAndOtherSitesOnlyRead) {
  EventLog log;
  const RouteTable routes = bridgeRoutes(log);
  for (const char* target : {"/", "/overlay", "/kinds", "/totals", "/health", "/events", "/fines"}) {
    const bool takes = std::string_view(target) == "/fines";
    const std::pair<RequestHead, unsigned> cases[] = {
        {{.method = "GET", .target = target, .host = "127.0.0.1:25556", .fetchSite = "same-origin"}, 200},
        {{.method = "GET", .target = target, .host = "localhost:25556", .fetchSite = "cross-site"},
         takes ? 403u : 200u},
        {{.method = "POST", .target = target, .fetchSite = "none"}, 200},
        {{.method = "GET", .target = target, .host = "127.0.0.1:25556", .fetchSite = "none", .speculative = true},
         takes ? 403u : 200u},
        {{.method = "GET", .target = target, .host = "evil.example:25556", .fetchSite = "same-origin"}, 403},
        {{.method = "GET", .target = target, .host = "evil.example"}, 403},
    };
    for (const auto& [head, status] : cases) {
      SCOPED_TRACE(std::string(target) + " " + std::string(head.host) + " " + std::string(head.fetchSite));
      log.record(fineEvent("Luz roja", 90));
      EXPECT_EQ(routeRequest(routes, head).status, status);
      EXPECT_EQ(log.drain().size(), takes && status == 200 ? 0u : 1u);
    }
  }
}

// The refused Host is the sender's text: the answer names it without letting it pass
// for its own.
TEST(OriginRouteTest, TheRefusalNamesTheHostSafely) {
  const std::pair<std::string, std::string> cases[] = {
      {"evil.example:25556", "evil.example:25556"},
      {"a\"b\\c\x7f\xc3\xa9 d\t", "a\\x22b\\x5cc\\x7f\\xc3\\xa9 d\\x09"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a') + "<script>", std::string(64, 'a') + "..."},
  };
  const RouteTable routes = stubRoutes();
  for (const auto& [host, shown] : cases) {
    SCOPED_TRACE(host);
    const Reply reply = routeRequest(routes, {.method = "GET", .target = "/health", .host = host});
    EXPECT_EQ(reply.status, 403u);
    EXPECT_EQ(reply.body,
              "403 Forbidden: this service answers as 127.0.0.1, localhost or [::1], not as \"" + shown + "\"\n");
    EXPECT_EQ(headersOf(reply),
              (Headers{{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_FALSE(reply.closeConnection);
  }
}

// Only a stream route answers a WebSocket handshake, at whatever path it is; a plain
// route does not, even at the path the bridge streams at.
TEST(RouteRequestTest, AnswersAWebSocketHandshakeOnlyOnAStreamRoute) {
  RouteTable routes;
  routes.emplace("/events", [] { return textReply(200, "plain"); });
  routes.emplace("/feed", Route([] { return textReply(200, "stream"); }, RouteKind::stream));
  const RouteCase cases[] = {{"/events", 404, "404 page not found\n"}, {"/feed", 200, "stream"}};
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = routeRequest(routes, {.method = "GET", .target = c.target, .asksWebSocket = true});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.bodyOrLocation);
  }
}

// Routes that count how often they ran: a preflight must run none.
class CorsRouteTest : public ::testing::Test {
 protected:
  CorsRouteTest() {
    routes_.emplace("/fines", [this] { return ++runs_, textReply(200, "fines"); });
    routes_.emplace("/health", [this] { return ++runs_, textReply(200, "health"); });
  }

  RouteTable routes_;
  int runs_ = 0;
};

TEST_F(CorsRouteTest, EveryMethodRunsTheRouteAndLetsAnyOriginRead) {
  const RequestHead heads[] = {
      {.method = "GET", .target = "/fines"},
      {.method = "POST", .target = "/fines"},
      {.method = "HEAD", .target = "/health"},
      {.method = "DELETE", .target = "/fines?x=1"},
      // Without the method it asks about, an OPTIONS is not a preflight.
      {.method = "OPTIONS", .target = "/fines"},
      {.method = "OPTIONS", .target = "/fines", .accessControlRequestHeaders = "x-a", .asksPrivateNetwork = true},
      // Methods are case-sensitive: only OPTIONS asks first.
      {.method = "options", .target = "/fines", .accessControlRequestMethod = "GET"},
      {.method = "GET", .target = "/fines", .accessControlRequestMethod = "GET"},
  };
  for (const RequestHead& head : heads) {
    SCOPED_TRACE(std::string(head.method) + " " + std::string(head.target));
    runs_ = 0;
    const Reply reply = routeRequest(routes_, head);
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(headersOf(reply),
              (Headers{{"Content-Type", "text/plain; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"}}));
  }
}

TEST_F(CorsRouteTest, PreflightRunsNoRouteAndAllowsWhatWasAsked) {
  const Headers allowed{{"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Allow-Methods", "GET, POST, HEAD"},
                        {"Access-Control-Allow-Headers", "content-type,x-overlay"},
                        {"Access-Control-Max-Age", "600"}};
  Headers allowedPrivate = allowed;
  allowedPrivate.emplace_back("Access-Control-Allow-Private-Network", "true");
  for (const char* target : {"/fines", "/health?q"}) {
    for (const bool asksPrivateNetwork : {false, true}) {
      SCOPED_TRACE(std::string(target) + (asksPrivateNetwork ? " private" : ""));
      const Reply reply =
          routeRequest(routes_, RequestHead{"OPTIONS", target, "GET", "content-type,x-overlay", asksPrivateNetwork});
      EXPECT_EQ(reply.status, 204u);
      EXPECT_EQ(headersOf(reply), asksPrivateNetwork ? allowedPrivate : allowed);
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(reply.closeConnection);
    }
  }
  EXPECT_EQ(runs_, 0);
}

std::optional<std::string> allowedHeadersOf(const Reply& reply) {
  for (const Header& header : reply.headers) {
    if (header.name == "Access-Control-Allow-Headers") return std::string(header.value.view());
  }
  return std::nullopt;
}

TEST_F(CorsRouteTest, PreflightEchoesOnlyAListOfHeaderNames) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"x-overlay", "x-overlay"},
      {"X-A , x-b,\tx-c", "X-A , x-b,\tx-c"},
      {"!#$%&'*+-.^_`|~09", "!#$%&'*+-.^_`|~09"},
      // Anything else is left out rather than repeated into the answer.
      {"", std::nullopt},
      {"x-a\r\nSet-Cookie: a=b", std::nullopt},
      {"x-a\nx-b", std::nullopt},
      {std::string_view("x-a\0", 4), std::nullopt},
      {"x a", std::nullopt},
      {"x-a,,x-b", std::nullopt},
      {"x-a,", std::nullopt},
      {",x-a", std::nullopt},
      {" , ", std::nullopt},
      {"x:a", std::nullopt},
      {"x-\xc3\xa9", std::nullopt},
      {"x-\x7f", std::nullopt},
  };
  for (const auto& [requested, echoed] : cases) {
    SCOPED_TRACE(requested);
    const Reply reply = routeRequest(routes_, RequestHead{"OPTIONS", "/fines", "GET", requested});
    EXPECT_EQ(reply.status, 204u);
    EXPECT_EQ(allowedHeadersOf(reply), echoed);
  }
  EXPECT_EQ(runs_, 0);
}

TEST_F(CorsRouteTest, PreflightOfOtherOrUncleanPathsIsAnsweredAsBefore) {
  const std::pair<const char*, unsigned> cases[] = {{"/nowhere", 404}, {"//fines", 301}, {"/%zz", 400}};
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    const Reply reply = routeRequest(routes_, RequestHead{"OPTIONS", target, "GET", "x-a", true});
    EXPECT_EQ(reply.status, status);
    for (const Header& header : reply.headers) EXPECT_FALSE(header.name.starts_with("Access-Control-"));
  }
  EXPECT_EQ(runs_, 0);
}

TEST(RefusalReplyTest, NamesTheStatusAndCloses) {
  const std::pair<Refusal, std::string> cases[] = {
      {Refusal::badRequest, "400 Bad Request"},
      {Refusal::bodyTooLarge, "413 Request Entity Too Large"},
      {Refusal::headerTooLarge, "431 Request Header Fields Too Large"},
  };
  for (const auto& [refusal, body] : cases) {
    const Reply reply = refusalReply(refusal);
    EXPECT_EQ(std::to_string(reply.status), body.substr(0, 3));
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(headersOf(reply), (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
    EXPECT_TRUE(reply.closeConnection);
  }
}

TEST(HttpDateTest, WritesImfFixdateInGmt) {
  using namespace std::chrono;
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{year{2026} / December / 15} + 10h, "Tue, 15 Dec 2026 10:00:00 GMT"},
      {sys_days{year{2024} / February / 29} + 23h + 59min + 59s + 999ms, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{year{2000} / March / 1} + 7h + 5min + 9s, "Wed, 01 Mar 2000 07:05:09 GMT"},
  };
  HttpDateCache dates;
  for (const auto& [time, text] : cases) EXPECT_EQ(dates.at(time), text);
}

}  // namespace
}  // namespace brantholm
