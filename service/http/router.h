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

// A route's answer to a request, from what routing looks at in it; most routes need
// none of it and are given as a function of nothing.
class RouteHandler {
 public:
  template <std::invocable<> Handler>
  RouteHandler(Handler handler) : handle_([handler = std::move(handler)](const RequestHead&) { return handler(); }) {}
  template <std::invocable<const RequestHead&> Handler>
  RouteHandler(Handler handler) : handle_(std::move(handler)) {}

  [[nodiscard]] Reply operator()(const RequestHead& head) const { return handle_(head); }

 private:
  std::function<Reply(const RequestHead&)> handle_;
};

// Whether a route answers with a body of known length, or may open the server's stream.
enum class RouteKind { plain, stream };

// A route's handler, its kind and what running it does; most routes are plain and read.
struct Route {
  template <typename Handler>
  requires std::constructible_from<RouteHandler, Handler> Route(Handler handler, RouteKind kind = RouteKind::plain,
                                                                RouteEffect effect = RouteEffect::reads)
      : handle(std::move(handler)), kind(kind), effect(effect) {}

  RouteHandler handle;
  RouteKind kind;
  RouteEffect effect;
};

// Routes by exact, percent-decoded path.
using RouteTable = std::map<std::string, Route, std::less<>>;

// Answers a request: the route's reply, readable by pages of any origin, or the answer
// to a browser's preflight for the route; 403 for a request the route may not take from
// where it comes (`originRefusal`); a redirect to the clean form of the path,
// "404 page not found", or 400 for a target that cannot be read. A WebSocket handshake
// is answered only by a stream route: elsewhere there is no WebSocket to be found, and
// a plain route must not hand what it serves to a client that cannot read it.
[[nodiscard]] Reply routeRequest(const RouteTable& routes, const RequestHead& head);

}  // namespace brantholm
