#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "service/http/reply.h"
#include "service/http/request_head.h"
#include "service/http/request_origin.h"

namespace brantholm {

// A route's answer to a request, from what routing looks at in it, and what running it
// does; most routes need none of the request and are given as a function of nothing.
class RouteHandler {
 public:
  template <std::invocable<> Handler>
  RouteHandler(Handler handler, RouteEffect effect = RouteEffect::reads)
      : handle_([handler = std::move(handler)](const RequestHead&) { return handler(); }), effect_(effect) {}
  template <std::invocable<const RequestHead&> Handler>
  RouteHandler(Handler handler, RouteEffect effect = RouteEffect::reads)
      : handle_(std::move(handler)), effect_(effect) {}

  [[nodiscard]] Reply operator()(const RequestHead& head) const { return handle_(head); }
  [[nodiscard]] RouteEffect effect() const { return effect_; }

 private:
  std::function<Reply(const RequestHead&)> handle_;
  RouteEffect effect_;
};

// Handlers by exact, percent-decoded path.
using RouteTable = std::map<std::string, RouteHandler, std::less<>>;

// The one route whose reply streams events: the server adds it when it has an event
// source.
inline constexpr std::string_view kEventStreamPath = "/events";

// Answers a request: the route's reply, readable by pages of any origin, or the answer
// to a browser's preflight for the route; 403 for a request the route may not take from
// where it comes (`originRefusal`); a redirect to the clean form of the path,
// "404 page not found", or 400 for a target that cannot be read. A WebSocket handshake
// is answered only by a route that streams events: elsewhere there is no WebSocket to
// be found, and a route such as "/fines" must not hand its fines to a client that
// cannot read them.
[[nodiscard]] Reply routeRequest(const RouteTable& routes, const RequestHead& head);

}  // namespace brantholm
