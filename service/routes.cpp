#include "service/routes.h"

#include <utility>

#include "capture/fine_json.h"
#include "service/pages.h"

namespace brantholm {

RouteTable bridgeRoutes(FineLog& log) {
  RouteTable routes;
  routes.emplace("/fines", [&log](std::string_view) { return finesHandler(log); });
  routes.emplace("/health", [&log](std::string_view) { return healthHandler(log); });
  routes.emplace(kEventStreamPath, [](std::string_view) { return eventStreamHandler(); });
  routes.emplace("/overlay", [](std::string_view) { return overlayHandler(); });
  routes.emplace("/", [&log](std::string_view query) { return statusPageHandler(log, query); });
  return routes;
}

EventFeed eventFeedOf(FineLog& log) {
  return EventFeed{
      .setWakeUp = [&log](std::function<void()> wake) { log.setWakeUp(std::move(wake)); },
      .takeEvents = [&log](std::vector<LoggedEvent>& events) { log.takeEvents(events); },
      .connected = log.connected(),
  };
}

Reply finesHandler(FineLog& log) {
  return Reply{200, {{"Content-Type", "application/json"}}, renderFinesJson(log.drain())};
}

Reply healthHandler(const FineLog& log) {
  return textReply(200, log.connected() ? Text(R"({"ok":true,"connected":true})")
                                        : Text(R"({"ok":true,"connected":false})"));
}

Reply eventStreamHandler() {
  Reply reply{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, {}};
  reply.streamsEvents = true;
  return reply;
}

}  // namespace brantholm
