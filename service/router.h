#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "service/reply.h"
#include "service/request_head.h"

namespace brantholm {

using RouteHandler = std::function<Reply()>;

// Handlers by exact, percent-decoded path.
using RouteTable = std::map<std::string, RouteHandler, std::less<>>;

// Answers a request: the route's reply, readable by pages of any origin, or the answer
// to a browser's preflight for the route; a redirect to the clean form of the path,
// "404 page not found", or 400 for a target that cannot be read.
[[nodiscard]] Reply routeRequest(const RouteTable& routes, const RequestHead& head);

}  // namespace brantholm
