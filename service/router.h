#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "service/reply.h"

namespace brantholm {

using RouteHandler = std::function<Reply()>;

// Handlers by exact, percent-decoded path.
using RouteTable = std::map<std::string, RouteHandler, std::less<>>;

// Answers a request target: the route's reply, a redirect to the clean form of
// the path, "404 page not found", or 400 for a target that cannot be read.
Reply routeRequest(const RouteTable& routes, std::string_view target);

// The answer to a request that cannot be read; the connection closes after it.
Reply badRequestReply(unsigned status);

}  // namespace brantholm
