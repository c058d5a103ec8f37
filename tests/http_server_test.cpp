#include "service/server/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "capture/event_log.h"
#include "service/routes.h"
#include "tests/http_test_client.h"
#include "tests/fine_events.h"
#include "tests/log_health.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

namespace net = boost::asio;
using net::ip::tcp;
using test::Answer;
using test::Client;
using test::get;
using test::Headers;
using test::kDate;
using test::request;
using namespace std::chrono_literals;

const std::string kPlainText = "text/plain; charset=utf-8";

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& route : bridgeRoutes(eventLog_)) routes_.insert(std::move(route));
    start(std::move(routes_));
  }

  void TearDown() override { stop(); }

  void start(RouteTable routes) {
    httpServer_.emplace(std::move(routes), connectionCap_, eventFeedOf(eventLog_), deadlines_);
    const Listening listening = httpServer_->listen({net::ip::address_v4::loopback(), 0});
    ASSERT_FALSE(listening.error) << listening.error.message();
    endpoint_ = listening.endpoint;
    server_ = std::thread([this] { EXPECT_FALSE(httpServer_->run()); });
  }

  void stop() {
    if (httpServer_) httpServer_->stop();
    if (server_.joinable()) server_.join();
    httpServer_.reset();
  }

  // Serves again, with `deadlines`.
  void restartWith(ConnectionDeadlines deadlines) {
    stop();
    deadlines_ = deadlines;
    start(bridgeRoutes(eventLog_));
  }

  RouteTable routes_;
  std::size_t connectionCap_ = kNoConnectionCap;
  ConnectionDeadlines deadlines_;
  EventLog eventLog_;
  std::optional<HttpServer> httpServer_;
  tcp::endpoint endpoint_;
  std::thread server_;
};

Headers expectedHeaders(std::string contentType, std::size_t contentLength, Headers more = {}) {
  Headers headers{{"Content-Type", std::move(contentType)}};
  headers.insert(headers.end(), more.begin(), more.end());
  headers.emplace_back("Date", kDate);
  headers.emplace_back("Content-Length", std::to_string(contentLength));
  return headers;
}

// The headers of an answer of "/fines" or "/health".
Headers routeHeaders(std::string contentType, std::size_t contentLength) {
  return expectedHeaders(std::move(contentType), contentLength, {{"Access-Control-Allow-Origin", "*"}});
}

TEST_F(HttpServerTest, FinesHandsOutPendingFinesOnce) {
  eventLog_.record(fineEvent("Exceso de velocidad", 300));
  Client client(endpoint_);
  const std::string body = R"([{"offence":"Exceso de velocidad","amount":300}])"
                           "\n";
  const std::optional<Answer> first = client.exchange(get("/fines"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200u);
  EXPECT_EQ(first->version, 11u);
  EXPECT_EQ(first->headers, routeHeaders("application/json", body.size()));
  EXPECT_EQ(first->body, body);

  const std::optional<Answer> second = client.exchange(get("/fines"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->headers, routeHeaders("application/json", 3));
  EXPECT_EQ(second->body, "[]\n");
}

TEST_F(HttpServerTest, HealthFollowsConnected) {
  Client client(endpoint_);
  for (const bool state : {false, true}) {
    brantholm::testutil::setConnected(eventLog_, state);
    const std::string body = state ? R"({"ok":true,"connected":true})" : R"({"ok":true,"connected":false})";
    const std::optional<Answer> answer = client.exchange(get("/health"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->headers, routeHeaders(kPlainText, body.size()));
    EXPECT_EQ(answer->body, body);
  }
}

TEST_F(HttpServerTest, EveryMethodQueryAndBodyDrainsAlike) {
  const std::string requests[] = {
      request("POST", "/fines", "Content-Length: 5\r\n") + "hello",
      request("PUT", "/fines?all=0", "Content-Type: application/json\r\nContent-Length: 2\r\n") + "{}",
      request("DELETE", "/fines"),
      request("BREW", "/%66ines"),
      request("OPTIONS", "/fines", "Origin: http://127.0.0.1:8080\r\nAccess-Control-Request-Headers: x-a\r\n"),
  };
  Client client(endpoint_);
  for (const std::string& bytes : requests) {
    SCOPED_TRACE(bytes);
    eventLog_.record(fineEvent("Luz roja", 90));
    const std::optional<Answer> answer = client.exchange(bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, R"([{"offence":"Luz roja","amount":90}])"
                            "\n");
    EXPECT_TRUE(eventLog_.drain().empty());
  }
}

TEST_F(HttpServerTest, PreflightDrainsNothingAndKeepsTheConnection) {
  eventLog_.record(fineEvent("Luz roja", 90));
  Client client(endpoint_);
  // Header names in any case; the /health request behind proves the 204 ends where it should.
  client.send(request("OPTIONS", "/fines",
                      "Origin: null\r\naccess-control-request-method: GET\r\n"
                      "Access-Control-Request-Headers: x-overlay\r\n"
                      "ACCESS-CONTROL-REQUEST-PRIVATE-NETWORK: true\r\n") +
              request("OPTIONS", "/health", "Access-Control-Request-Method: POST\r\n") + get("/health"));
  const std::optional<Answer> preflight = client.receive();
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204u);
  EXPECT_EQ(preflight->headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                         {"Access-Control-Allow-Methods", "GET, POST, HEAD"},
                                         {"Access-Control-Allow-Headers", "x-overlay"},
                                         {"Access-Control-Max-Age", "600"},
                                         {"Access-Control-Allow-Private-Network", "true"},
                                         {"Date", kDate}}));
  const std::optional<Answer> plain = client.receive();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 204u);
  EXPECT_EQ(plain->headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                     {"Access-Control-Allow-Methods", "GET, POST, HEAD"},
                                     {"Access-Control-Max-Age", "600"},
                                     {"Date", kDate}}));
  const std::optional<Answer> health = client.receive();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true,"connected":false})");
  EXPECT_EQ(eventLog_.drain().size(), 1u);
}

TEST_F(HttpServerTest, HeadDrainsAndSendsHeadersWithoutBody) {
  eventLog_.record(fineEvent("Luz roja", 90));
  Client client(endpoint_);
  // The /health request behind it proves that no body bytes follow the HEAD answer.
  client.send(request("HEAD", "/fines") + get("/health"));
  const std::optional<Answer> head = client.receive(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  const std::string wouldBeBody = R"([{"offence":"Luz roja","amount":90}])"
                                  "\n";
  EXPECT_EQ(head->headers, routeHeaders("application/json", wouldBeBody.size()));
  EXPECT_EQ(head->body, "");
  const std::optional<Answer> health = client.receive();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true,"connected":false})");
  EXPECT_TRUE(eventLog_.drain().empty());
}

TEST_F(HttpServerTest, OtherPathsGetNotFound) {
  Client client(endpoint_);
  for (const char* target : {"/index.html", "/fines/", "/fines/x", "/Fines", "/healthz", "/overlay/"}) {
    SCOPED_TRACE(target);
    const std::optional<Answer> answer = client.exchange(get(target));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404u);
    EXPECT_EQ(answer->headers, expectedHeaders(kPlainText, 19, {{"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(answer->body, "404 page not found\n");
  }
}

TEST_F(HttpServerTest, UncleanPathsRedirectToTheCleanOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"//fines", "/fines"},
      {"/x/../fines", "/fines"},
      {"/./health", "/health"},
      {"/fines/.", "/fines"},
      {"/fines//?a=1&b=%20", "/fines/?a=1&b=%20"},
      {"/../%2e%2e/health?x", "/health?x"},
      {"//%0d%0aSet-Cookie:%20a=b", "/%0D%0ASet-Cookie:%20a=b"},
  };
  Client client(endpoint_);
  for (const auto& [target, location] : cases) {
    SCOPED_TRACE(target);
    const std::optional<Answer> answer = client.exchange(get(target));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 301u);
    EXPECT_EQ(answer->headers, (Headers{{"Location", location}, {"Date", kDate}, {"Content-Length", "0"}}));
  }
}

TEST_F(HttpServerTest, AbsoluteFormTargetUsesItsPath) {
  Client client(endpoint_);
  const std::optional<Answer> answer = client.exchange(get("http://127.0.0.1:25556/health"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"ok":true,"connected":false})");
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  eventLog_.record(fineEvent("Luz roja", 90));
  Client client(endpoint_);
  client.send(get("/health") + get("/nowhere") + request("POST", "/fines", "Content-Length: 3\r\n") + "abc" +
              get("/fines"));
  const std::pair<unsigned, std::string> expected[] = {
      {200, R"({"ok":true,"connected":false})"},
      {404, "404 page not found\n"},
      {200, R"([{"offence":"Luz roja","amount":90}])"
            "\n"},
      {200, "[]\n"},
  };
  for (const auto& [status, body] : expected) {
    const std::optional<Answer> answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, body);
  }
}

TEST_F(HttpServerTest, Http10ClosesUnlessKeepAliveIsAsked) {
  Client closing(endpoint_);
  const std::optional<Answer> once = closing.exchange("GET /health HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->version, 10u);
  EXPECT_EQ(once->headers, routeHeaders(kPlainText, 29));
  EXPECT_TRUE(closing.closedByServer());

  Client keeping(endpoint_);
  for (int round = 0; round < 2; ++round) {
    const std::optional<Answer> answer = keeping.exchange("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->headers.back(), (std::pair<std::string, std::string>{"Connection", "keep-alive"}));
  }
}

TEST_F(HttpServerTest, Http11ClosesWhenAsked) {
  Client client(endpoint_);
  const std::optional<Answer> answer = client.exchange(request("GET", "/health", "Connection: close\r\n"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->headers.back(), (std::pair<std::string, std::string>{"Connection", "close"}));
  EXPECT_TRUE(client.closedByServer());
}

// Header lines of a few bytes each, `size` bytes in all.
std::string shortHeaderLines(std::size_t size) {
  std::string lines;
  while (lines.size() < size) lines += "a: b\r\n";
  return lines;
}

struct RefusedCase {
  std::string bytes;
  unsigned status;
};

TEST_F(HttpServerTest, UnreadableRequestsGetAnErrorAndTheConnectionCloses) {
  const RefusedCase cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET /health HTTP/x\r\n\r\n", 400},
      {"GET /health HTTP/2.0\r\n\r\n", 400},
      {"GET /health HTTP/0.9\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"GET /health%4 HTTP/1.1\r\n\r\n", 400},
      {"GET health HTTP/1.1\r\n\r\n", 400},
      {"OPTIONS * HTTP/1.1\r\n\r\n", 400},
      {request("GET", "/health", "X-Big: " + std::string(16 * 1024, 'a') + "\r\n"), 431},
      {request("GET", "/health", shortHeaderLines(16 * 1024)), 431},
      // A body that cannot be delimited must not be read as the next request.
      {request("POST", "/health", "Transfer-Encoding: xchunked\r\n") + get("/fines"), 400},
      {request("POST", "/health", "Transfer-Encoding: chunked, gzip\r\n") + get("/fines"), 400},
      {request("POST", "/health", "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n") + get("/fines"), 400},
      {"GET /fines HTTP/1.1\r\n\r\n", 400},
      {"GET /fines HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"GET /fines HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {request("POST", "/fines", "Content-Length: 2097152\r\n"), 413},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    eventLog_.record(fineEvent("Luz roja", 90));
    Client client(endpoint_);
    const std::optional<Answer> answer = client.exchange(c.bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    ASSERT_FALSE(answer->headers.empty());
    EXPECT_EQ(answer->headers.front(), (std::pair<std::string, std::string>{"Content-Type", kPlainText}));
    EXPECT_EQ(answer->headers.back(), (std::pair<std::string, std::string>{"Connection", "close"}));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(eventLog_.drain().size(), 1u) << "a refused request must not drain";
  }
}

// A request for `target` naming `host`, with `fields` (each ending in CRLF) and no body.
std::string asking(std::string_view method, std::string_view target, std::string_view host,
                   std::string_view fields = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
         std::string(fields) + "\r\n";
}

const std::string kWebSocketFields =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

struct OriginCase {
  std::string bytes;
  unsigned status;
  bool drains;
};

// Where a request comes from, as its Host (or its target's authority) and a browser's
// Sec-Fetch-Site and purpose fields tell it: only the service's own names are answered,
// and neither a page of another site nor a browser's own prefetch takes a fine; what
// every other client sends is served as it always was.
TEST_F(HttpServerTest, OnlyItsOwnNamesAndNoPageOfAnotherSiteTakeTheFines) {
  const OriginCase cases[] = {
      {asking("GET", "/fines", "127.0.0.1"), 200, true},
      {asking("GET", "/fines", "127.0.0.1:25556"), 200, true},
      {asking("GET", "/fines", "LocalHost:25556"), 200, true},
      {asking("GET", "/fines", "localhost"), 200, true},
      {asking("GET", "/fines", "[::1]:25556"), 200, true},
      {asking("GET", "/fines", "[::1]"), 200, true},
      {asking("GET", "/fines", "127.0.0.1:8080"), 200, true},
      {"GET /fines HTTP/1.1\r\nHost:\t127.0.0.1  \r\n\r\n", 200, true},
      {"GET /fines HTTP/1.1\r\nHost:\r\n\r\n", 200, true},
      {"GET /fines HTTP/1.0\r\n\r\n", 200, true},
      {"GET /fines HTTP/1.0\r\nHost: localhost:25556\r\n\r\n", 200, true},
      {"GET /fines HTTP/1.0\r\nHost: evil.example\r\n\r\n", 403, false},
      {asking("GET", "/fines", "evil.example"), 403, false},
      {asking("GET", "/fines", "evil.example:25556"), 403, false},
      {asking("POST", "/fines", "evil.example", "Content-Length: 3\r\n") + "a=b", 403, false},
      {asking("HEAD", "/fines", "evil.example"), 403, false},
      {asking("GET", "/fines", "127.0.0.1.evil.example"), 403, false},
      {asking("GET", "/fines", "localhost.evil.example:25556"), 403, false},
      {asking("GET", "/fines", "localhost."), 403, false},
      {asking("GET", "/fines", "127.0.0.2:25556"), 403, false},
      {asking("GET", "/fines", "127.1"), 403, false},
      {asking("GET", "/fines", "[0:0:0:0:0:0:0:1]"), 403, false},
      {asking("GET", "/fines", "::1"), 403, false},
      {asking("GET", "/fines", "user@127.0.0.1"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:25556x"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:25556:1"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:+2555"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:65536"), 403, false},
      {asking("GET", "/fines", "127.0.0.1 :25556"), 403, false},
      {asking("GET", "/fines", "127.0.0.1, evil.example"), 403, false},
      {"GET /fines HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\n\r\n", 400, false},
      {asking("GET", "/health", "evil.example"), 403, false},
      {asking("GET", "/events", "evil.example"), 403, false},
      {asking("GET", "/events", "evil.example", kWebSocketFields + "Origin: http://evil.example\r\n"), 403, false},
      // A page of another site may read the stream, over WebSocket too, but not take.
      {asking("GET", "/events", "127.0.0.1:25556",
              kWebSocketFields + "Origin: http://127.0.0.2:8000\r\nSec-Fetch-Site: cross-site\r\n"),
       101, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: cross-site\r\n"), 403, false},
      {asking("GET", "/%66ines?x", "127.0.0.1:25556", "sec-fetch-site: cross-site\r\n"), 403, false},
      {asking("POST", "/fines", "127.0.0.1:25556",
              "Origin: null\r\nSec-Fetch-Site: cross-site\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n") +
           "a=b",
       403, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin\r\n"), 403,
       false},
      {asking("OPTIONS", "/fines", "127.0.0.1:25556",
              "Origin: http://127.0.0.2:8000\r\nAccess-Control-Request-Method: GET\r\n"
              "Access-Control-Request-Headers: x-a\r\nSec-Fetch-Site: cross-site\r\n"),
       403, false},
      {asking("OPTIONS", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: cross-site\r\n"), 403, false},
      {asking("GET", "/health", "127.0.0.1:25556", "Sec-Fetch-Site: cross-site\r\n"), 200, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: same-origin\r\n"), 200, true},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: same-site\r\n"), 200, true},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: none\r\n"), 200, true},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n"), 200,
       true},
      {asking("OPTIONS", "/fines", "127.0.0.1:25556",
              "Origin: http://127.0.0.1:8000\r\nAccess-Control-Request-Method: GET\r\nSec-Fetch-Site: same-site\r\n"),
       204, false},
      {asking("OPTIONS", "/fines", "evil.example", "Access-Control-Request-Method: GET\r\n"), 403, false},
      // An absolute-form target names the host itself, and is held to the same names.
      {asking("GET", "http://evil.example/fines", "127.0.0.1"), 403, false},
      {asking("GET", "http://evil.example:25556/events", "127.0.0.1:25556", kWebSocketFields), 403, false},
      {asking("GET", "HTTP://127.0.0.1.evil.example/fines?x", "127.0.0.1"), 403, false},
      {asking("GET", "http://user@127.0.0.1/fines", "127.0.0.1"), 403, false},
      {asking("GET", "http:///fines", "127.0.0.1"), 403, false},
      {"GET http://evil.example/fines HTTP/1.0\r\n\r\n", 403, false},
      {asking("GET", "http://127.0.0.1:25556/fines", "127.0.0.1:25556"), 200, true},
      {asking("GET", "http://localhost/fines", "evil.example"), 200, true},
      // What a browser fetches on its own, for any page's speculation rules, for its own
      // address bar or for a preview, takes no fine, however it names the page.
      {asking("GET", "/fines", "127.0.0.1:25556",
              "Sec-Purpose: prefetch\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
              "Sec-Fetch-Dest: document\r\nReferer: http://127.0.0.2:8000/\r\n"),
       403, false},
      {asking("GET", "/fines", "127.0.0.1:25556",
              "Sec-Purpose: prefetch;prerender\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
              "Sec-Fetch-Dest: document\r\nReferer: http://127.0.0.2:8000/\r\n"),
       403, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Purpose: prefetch;anonymous-client-ip\r\n"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Purpose: prefetch\r\nSec-Fetch-Site: same-site\r\n"), 403,
       false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Purpose: prefetch\r\n"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "X-Purpose: preview\r\n"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "x-moz: Prefetch\r\n"), 403, false},
      {asking("POST", "/fines", "127.0.0.1:25556", "X-Purpose: other, prerender\r\nContent-Length: 0\r\n"), 403, false},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Purpose: other\r\nSec-Purpose: prefetch\r\n"), 403, false},
      {asking("GET", "/health", "127.0.0.1:25556", "Sec-Purpose: prefetch;prerender\r\nSec-Fetch-Site: none\r\n"), 200,
       false},
      // What the player types or bookmarks.
      {asking("GET", "/fines", "127.0.0.1:25556",
              "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\n"
              "Sec-Fetch-Dest: document\r\nUpgrade-Insecure-Requests: 1\r\n"),
       200, true},
      {asking("GET", "/fines", "127.0.0.1:25556", "Sec-Purpose: prefetcher\r\nPurpose: x-prefetch\r\n"), 200, true},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    eventLog_.record(fineEvent("Luz roja", 90));
    Client client(endpoint_);
    const std::optional<Answer> answer = client.exchange(c.bytes, c.bytes.starts_with("HEAD"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 403) {
      ASSERT_FALSE(answer->headers.empty());
      EXPECT_EQ(answer->headers.front(), (std::pair<std::string, std::string>{"Content-Type", kPlainText}));
      for (const auto& [name, value] : answer->headers) EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
    }
    EXPECT_EQ(eventLog_.drain().size(), c.drains ? 0u : 1u);
  }
}

std::string chunked(std::size_t chunkSize, std::size_t chunks) {
  std::string body;
  char sizeLine[32];
  std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunkSize);
  for (std::size_t i = 0; i < chunks; ++i) body += sizeLine + std::string(chunkSize, 'x') + "\r\n";
  return body + "0\r\n\r\n";
}

TEST_F(HttpServerTest, ChunkedBodiesAreDiscardedWithinTheBound) {
  Client client(endpoint_);
  const std::optional<Answer> answer =
      client.exchange(request("POST", "/health", "Transfer-Encoding: chunked\r\n") + chunked(64 * 1024, 8));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  const std::optional<Answer> next = client.exchange(get("/health"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200u);
}

// The route answers as soon as the header is read, so a body found faulty afterwards can
// only end the connection.
TEST_F(HttpServerTest, FaultyBodiesEndTheConnectionAfterTheAnswer) {
  const std::string bodies[] = {
      chunked(64 * 1024, 24),
      "zz\r\n",
      "fffffffffffffffff\r\n",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 20));
    Client client(endpoint_);
    const std::optional<Answer> answer =
        client.exchange(request("POST", "/health", "Transfer-Encoding: chunked\r\n") + body + get("/health"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_TRUE(client.closedByServer());
  }
}

struct BodyAfterAnswerCase {
  std::string head;
  std::string body;
  bool continues;  // "100 Continue" comes before the answer
};

TEST_F(HttpServerTest, RequestsAreAnsweredBeforeTheirBodyArrives) {
  const BodyAfterAnswerCase cases[] = {
      {request("POST", "/fines", "Expect: 100-continue\r\nContent-Length: 5\r\n"), "hello", true},
      {request("POST", "/fines", "expect: 100-Continue\r\nTransfer-Encoding: chunked\r\n"), chunked(5, 1), true},
      {request("POST", "/fines", "Transfer-Encoding: chunked\r\n"), chunked(5, 1), false},
      // HTTP/1.0 clients know no interim answers.
      {"POST /fines HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello",
       false},
  };
  Client client(endpoint_);
  for (const BodyAfterAnswerCase& c : cases) {
    SCOPED_TRACE(c.head);
    eventLog_.record(fineEvent("Luz roja", 90));
    ASSERT_TRUE(client.send(c.head));
    if (c.continues) {
      const std::optional<Answer> interim = client.receive();
      ASSERT_TRUE(interim);
      EXPECT_EQ(interim->status, 100u);
      EXPECT_TRUE(interim->headers.empty());
    }
    const std::optional<Answer> answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, R"([{"offence":"Luz roja","amount":90}])"
                            "\n");
    // The body still frames the connection: what follows it is the next request.
    const std::optional<Answer> next = client.exchange(c.body + get("/health"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, R"({"ok":true,"connected":false})");
  }
}

// HTTP/1.0 knows no Transfer-Encoding: what follows such a message is not served.
TEST_F(HttpServerTest, Http10WithTransferEncodingClosesAfterTheMessage) {
  eventLog_.record(fineEvent("Luz roja", 90));
  Client client(endpoint_);
  const std::optional<Answer> answer =
      client.exchange("POST /health HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      chunked(5, 1) + get("/fines"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(std::none_of(answer->headers.begin(), answer->headers.end(),
                           [](const auto& header) { return header.first == "Connection"; }));
  EXPECT_TRUE(client.closedByServer());
  EXPECT_EQ(eventLog_.drain().size(), 1u);
}

TEST_F(HttpServerTest, OneEmptyLineBeforeARequestIsIgnored) {
  const RefusedCase cases[] = {
      {"\r\n" + get("/health"), 200},
      {get("/health") + "\r\n" + get("/health"), 200},  // after a request kept alive
      {"\r\n\r\n" + get("/health"), 400},
      {"\n" + get("/health"), 400},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 30));
    Client client(endpoint_);
    ASSERT_TRUE(client.send(c.bytes));
    std::optional<Answer> answer = client.receive();
    if (c.bytes.starts_with("GET")) answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
  }
  // Its CR and LF may come apart.
  Client client(endpoint_);
  ASSERT_TRUE(client.send("\r"));
  const std::optional<Answer> answer = client.exchange("\n" + get("/health"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
}

TEST_F(HttpServerTest, StalledAndIdleClientsDoNotHoldOthersUp) {
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Client>(endpoint_));
  Client stalled(endpoint_);
  stalled.send("GET /health HTTP/1.1\r\nHost: 127.");
  Client slowBody(endpoint_);
  slowBody.send(request("POST", "/fines", "Content-Length: 100\r\n") + "only part");

  Client client(endpoint_);
  const std::optional<Answer> answer = client.exchange(get("/health"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  for (const auto& waiting : idle) {
    const std::optional<Answer> late = waiting->exchange(get("/health"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200u);
  }
}

// Clients that reset before they are accepted concern only themselves: the next one is
// accepted at once. Under Wine each such client made accepting rest 100 ms.
TEST_F(HttpServerTest, ClientsThatResetBeforeTheirAcceptHoldNobodyUp) {
  constexpr int kResettingClients = 300;
  for (int i = 0; i < kResettingClients; ++i) {
    tcp::socket socket(test::clientContext());
    boost::system::error_code ignored;
    socket.connect(endpoint_, ignored);
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }
  Client client(endpoint_);
  const std::optional<Answer> answer = client.exchange(get("/health"));
  ASSERT_TRUE(answer) << "not answered within the client's patience";
  EXPECT_EQ(answer->status, 200u);
}

class CappedServerTest : public HttpServerTest {
 protected:
  CappedServerTest() { connectionCap_ = 3; }
};

TEST_F(CappedServerTest, TheLeastRecentlyActiveConnectionMakesRoom) {
  Client first(endpoint_);
  Client second(endpoint_);
  Client third(endpoint_);
  for (Client* client : {&first, &second, &third, &first}) ASSERT_TRUE(client->exchange(get("/health")));

  Client fourth(endpoint_);
  const std::optional<Answer> answer = fourth.exchange(get("/health"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(second.closedByServer());
  for (Client* client : {&first, &third, &fourth}) {
    const std::optional<Answer> again = client->exchange(get("/health"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u);
  }
}

class LargeAnswerServerTest : public HttpServerTest {
 protected:
  static constexpr std::size_t kLargeBody = 1024 * 1024;
  LargeAnswerServerTest() {
    routes_.emplace("/large", [] {
      return Reply{200, {{"Content-Type", "text/plain"}}, std::string(kLargeBody, 'x')};
    });
  }
};

// Answers far larger than a socket takes at once: the server waits for the client to
// read, then goes on with the pipelined requests it has not parsed yet.
TEST_F(LargeAnswerServerTest, AnswersLargerThanTheSocketTakesArriveWholeAndInOrder) {
  constexpr int kLargeAnswers = 8;
  std::string requests;
  for (int i = 0; i < kLargeAnswers; ++i) requests += get("/large");
  Client client(endpoint_);
  ASSERT_TRUE(client.send(requests + get("/health")));
  for (int i = 0; i < kLargeAnswers; ++i) {
    const std::optional<Answer> answer = client.receive();
    ASSERT_TRUE(answer) << "answer " << i;
    EXPECT_EQ(answer->body, std::string(kLargeBody, 'x'));
  }
  const std::optional<Answer> last = client.receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, R"({"ok":true,"connected":false})");
}

class CappedLargeAnswerServerTest : public LargeAnswerServerTest {
 protected:
  CappedLargeAnswerServerTest() { connectionCap_ = 2; }
};

// A slow reader's answers are not lost to make room while an idle connection can go.
TEST_F(CappedLargeAnswerServerTest, AnAnswerBeingWrittenIsKeptForANewConnection) {
  constexpr int kLargeAnswers = 16;  // more than the sockets between hold
  std::string requests;
  for (int i = 0; i < kLargeAnswers; ++i) requests += get("/large");
  Client reader(endpoint_);
  ASSERT_TRUE(reader.send(requests));
  ASSERT_TRUE(reader.receive());  // the server is writing the rest
  Client idle(endpoint_);
  ASSERT_TRUE(idle.exchange(get("/health")));  // more recently active than the reader

  Client newcomer(endpoint_);
  const std::optional<Answer> answer = newcomer.exchange(get("/health"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(idle.closedByServer());
  for (int i = 1; i < kLargeAnswers; ++i) {
    const std::optional<Answer> large = reader.receive();
    ASSERT_TRUE(large) << "answer " << i;
    EXPECT_EQ(large->body.size(), kLargeBody);
  }
}

// Sends `bytes` one at a time, `interval` apart, until a send fails: the server has
// closed the connection and answered what came after with a reset. False if the
// connection lasts the client's whole patience.
bool endsWhileSending(Client& client, std::string_view bytes, std::chrono::milliseconds interval) {
  const auto patience = std::chrono::steady_clock::now() + Client::kPatience;
  for (std::size_t i = 0; std::chrono::steady_clock::now() < patience; ++i) {
    if (!client.send(bytes.substr(i % bytes.size(), 1))) return true;
    std::this_thread::sleep_for(interval);
  }
  return false;
}

// Deadlines far shorter than the service's, and one the tests below never reach.
class DeadlineServerTest : public LargeAnswerServerTest {
 protected:
  DeadlineServerTest() {
    deadlines_ = {.request = 200ms, .idle = 200ms, .write = 200ms, .lingerQuiet = 200ms, .lingerWhole = 1h};
    // More than the sockets between hold.
    routes_.emplace("/huge", [] { return Reply{200, {{"Content-Type", "text/plain"}}, std::string(kHugeBody, 'x')}; });
  }
  static constexpr std::size_t kHugeBody = 32 * 1024 * 1024;
};

TEST_F(DeadlineServerTest, UnfinishedHeadersAndIdleConnectionsEndWithoutAnAnswer) {
  Client unfinished(endpoint_);
  ASSERT_TRUE(unfinished.send("GET /health HTTP/1.1\r\nHost: 12"));
  Client idle(endpoint_);
  ASSERT_TRUE(idle.exchange(get("/health")));
  Client silent(endpoint_);
  for (Client* client : {&unfinished, &idle, &silent}) EXPECT_TRUE(client->closedByServer());
}

// The header's deadline counts from its first byte, not from the last.
TEST_F(DeadlineServerTest, AHeaderTrickledInEndsAtItsDeadline) {
  Client client(endpoint_);
  EXPECT_TRUE(endsWhileSending(client, "GET /health HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 20ms));
}

// A client that never takes its answers, beside a cap of two: a newcomer makes room by
// closing the idle connection while the stalled one is still held, since an answer being
// written is kept. Once the server has given the stalled one up, there is room for the
// newcomer and the idle connection goes on.
class CappedDeadlineServerTest : public DeadlineServerTest {
 protected:
  CappedDeadlineServerTest() { connectionCap_ = 2; }

  // Whether the server gave up on the one other connection it holds, probing with idle
  // connections until its client's patience runs out.
  bool givesUpOnTheOther() {
    auto idle = std::make_unique<Client>(endpoint_);
    if (!idle->exchange(get("/health"))) return false;
    const auto patience = std::chrono::steady_clock::now() + Client::kPatience;
    while (std::chrono::steady_clock::now() < patience) {
      auto newcomer = std::make_unique<Client>(endpoint_);
      if (!newcomer->exchange(get("/health"))) return false;
      if (idle->exchange(get("/health"))) return true;
      idle = std::move(newcomer);
    }
    return false;
  }
};

struct GivenUpCase {
  const char* what;
  std::string requests;  // whose answers the client never takes
};

// At the deadline a connection given up on is aborted, so the client meets a reset. An
// orderly close would leave the socket sending what it holds, then end it as if the
// answer were whole. Wine ends such a socket without the reset; what shows there is that
// it ends at all: before the pending write was cancelled, it stayed open with megabytes
// queued.
TEST_F(CappedDeadlineServerTest, AnswersTheClientStopsTakingAreAbortedAtTheirDeadline) {
  std::string pipelined;
  for (int i = 0; i < 16; ++i) pipelined += get("/large");  // more than the sockets between hold
  const std::vector<GivenUpCase> cases = {
      {"pipelined large answers", pipelined},
      {"one answer larger than the sockets between hold", get("/huge")},
  };
  for (const GivenUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(endpoint_);
    ASSERT_TRUE(client.send(c.requests));
    EXPECT_TRUE(givesUpOnTheOther()) << "the connection outlived its deadline";
    const std::optional<boost::system::error_code> end = client.readToEnd();
    ASSERT_TRUE(end) << "the connection outlived the server's giving up";
#ifdef _WIN32
    EXPECT_TRUE(*end == net::error::connection_reset || *end == net::error::eof) << end->message();
#else
    EXPECT_EQ(*end, net::error::connection_reset) << end->message();
#endif
  }
}

// How a closing connection is kept lingering, and how long it may last.
struct LingerCase {
  const char* what;
  ConnectionDeadlines deadlines;
  bool webSocket;                      // closed by its client; else an answer with "Connection: close"
  std::chrono::milliseconds interval;  // between the client's bytes, each dropped
};

// A WebSocket close frame, masked as a client's must be, with the code 1000.
const std::string kClientClose = {'\x88', '\x82', 0, 0, 0, 0, '\x03', '\xe8'};

// Opens a WebSocket and closes it, leaving the TCP connection open; false if the
// handshake fails.
bool closeWebSocket(Client& client) {
  const std::optional<Answer> accept = client.exchange(
      request("GET", "/events",
              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n"),
      /*head=*/true);
  return accept && accept->status == 101 && client.send(kClientClose);
}

// Fines every 100 ms while lingering must not keep a closed WebSocket: it is no longer
// a subscriber, and what it is not given is no progress.
TEST_F(HttpServerTest, LingeringEndsWhenTheClientGoesQuietOrAtItsBound) {
  const std::vector<LingerCase> cases = {
      {"the client goes quiet", {.lingerQuiet = 200ms, .lingerWhole = 1h}, false, 1s},
      {"the client keeps sending", {.lingerWhole = 300ms}, false, 20ms},
      {"fines flow past a closed WebSocket", {.lingerQuiet = 300ms, .lingerWhole = 1h}, true, 1s},
  };
  for (const LingerCase& c : cases) {
    SCOPED_TRACE(c.what);
    restartWith(c.deadlines);
    Client client(endpoint_);
    if (c.webSocket) {
      ASSERT_TRUE(closeWebSocket(client));
    } else {
      ASSERT_TRUE(client.exchange(request("GET", "/health", "Connection: close\r\n")));
    }
    std::atomic<bool> lingering{true};
    std::thread fines([&] {
      for (int amount = 1; c.webSocket && lingering; ++amount) {
        eventLog_.record(fineEvent("f", amount));
        std::this_thread::sleep_for(100ms);
      }
    });
    EXPECT_TRUE(endsWhileSending(client, "x", c.interval));
    lingering = false;
    fines.join();
  }
}

TEST_F(HttpServerTest, ConcurrentDrainsSeeEachFineExactlyOnce) {
  constexpr int kFines = 2000;
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 0; i < kFines; ++i) eventLog_.record(fineEvent("f", i));
    producing = false;
  });
  const std::regex amount(R"("amount":(-?[0-9]+))");
  auto drainAll = [&](std::vector<std::int64_t>& seen) {
    Client client(endpoint_);
    bool last = false;
    while (!last) {
      last = !producing;
      const std::optional<Answer> answer = client.exchange(get("/fines"));
      if (!answer) return;
      for (std::sregex_iterator it(answer->body.begin(), answer->body.end(), amount), end; it != end; ++it) {
        seen.push_back(std::stoll((*it)[1].str()));
      }
    }
  };
  std::vector<std::int64_t> first;
  std::vector<std::int64_t> second;
  std::thread a(drainAll, std::ref(first));
  std::thread b(drainAll, std::ref(second));
  producer.join();
  a.join();
  b.join();

  std::vector<std::int64_t> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> expected(kFines);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

TEST_F(HttpServerTest, ListeningOnATakenPortFails) {
  HttpServer other({});
  const Listening listening = other.listen(endpoint_);
  EXPECT_TRUE(listening.error);
  Client client(endpoint_);
  const std::optional<Answer> answer = client.exchange(get("/health"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
}

}  // namespace
}  // namespace brantholm
