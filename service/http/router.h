#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "service/http/reply.h"
#include "service/http/request_head.h"

namespace brantholm {

// Answers a request for its route, given the target's query, still percent-encoded.
using RouteHandler = std::function<Reply(std::string_view query)>;

// Handlers by exact, percent-decoded path.
using RouteTable = std::map<std::string, RouteHandler, std::less<>>;

// The one route whose reply streams events: the server adds it when it has an event
// source.
inline constexpr std::string_view kEventStreamPath = "/events";

// Answers a request: the route's reply, readable by pages of any origin, or the answer
// to a browser's preflight for the route; a redirect to the clean form of the path,
// "404 page not found", or 400 for a target that cannot be read. A WebSocket handshake
// is answered only by a route that streams events: elsewhere there is no WebSocket to
// be found, and a route such as "/fines" must not hand its fines to a client that
// cannot read them.
[[nodiscard]] Reply routeRequest(const RouteTable& routes, const RequestHead& head);

}  // namespace brantholm
