// Answers are written without Beast's serializer; they must leave in the very bytes it
// would have written.
#include "service/http/response_bytes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "service/http/refusal.h"
#include "service/http/router.h"

namespace brantholm {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kDate = "Tue, 15 Dec 2026 10:00:00 GMT";

std::string serializedByBeast(const Reply& reply, const Exchange& exchange) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), exchange.version};
  for (const Header& header : reply.headers) response.insert(header.name, header.value.view());
  response.set(http::field::date, kDate);
  if (reply.status != 204) response.content_length(reply.body.size());
  if (!reply.upgrade.empty()) {
    response.insert(http::field::upgrade, reply.upgrade);
    response.insert(http::field::connection, "Upgrade");
  }
  response.keep_alive(exchange.keepAlive && !reply.closeConnection);
  if (!exchange.head) response.body() = std::string(reply.body.view());
  std::ostringstream bytes;
  bytes << response;
  return bytes.str();
}

std::vector<Reply> replies() {
  RouteTable routes;
  routes.emplace("/health", [] { return textReply(200, R"({"ok":true,"connected":false})"); });
  routes.emplace("/fines", [] { return Reply{200, {{"Content-Type", "application/json"}}, std::string("[]\n")}; });
  std::vector<Reply> all;
  for (const char* target : {"/health", "/fines", "/nowhere", "//fines?a=%20"}) {
    all.push_back(routeRequest(routes, RequestHead{.method = "GET", .target = target}));
  }
  all.push_back(routeRequest(routes, RequestHead{.method = "OPTIONS",
                                                 .target = "/fines",
                                                 .accessControlRequestMethod = "GET",
                                                 .accessControlRequestHeaders = "content-type",
                                                 .asksPrivateNetwork = true}));
  for (const Refusal refusal : {Refusal::badRequest, Refusal::bodyTooLarge, Refusal::headerTooLarge}) {
    all.push_back(refusalReply(refusal));
  }
  all.push_back(Reply{200, {{"X-Padded", std::string(" \tvalue with blanks\t ")}}, {}});
  Reply upgradeRequired = textReply(426, "426 Upgrade Required");
  upgradeRequired.upgrade = "websocket";
  all.push_back(upgradeRequired);
  return all;
}

TEST(ResponseBytesTest, MatchBeastsSerializer) {
  for (const Reply& reply : replies()) {
    for (const unsigned version : {10u, 11u}) {
      for (const bool head : {false, true}) {
        for (const bool keepAlive : {false, true}) {
          const Exchange exchange{version, head, keepAlive};
          SCOPED_TRACE(testing::Message()
                       << "status " << reply.status << ", HTTP/" << version / 10 << '.' << version % 10
                       << (head ? ", HEAD" : "") << (keepAlive ? ", keep-alive" : ""));
          std::string bytes = "left by the previous answer";
          appendResponse(bytes, reply, exchange, kDate);
          EXPECT_EQ(bytes, "left by the previous answer" + serializedByBeast(reply, exchange));
        }
      }
    }
  }
}

}  // namespace
}  // namespace brantholm
