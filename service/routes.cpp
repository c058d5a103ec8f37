#include "service/routes.h"

#include <utility>

#include "capture/fine_json.h"
#include "service/events/event_filter.h"
#include "service/pages.h"

namespace brantholm {

RouteTable bridgeRoutes(EventLog& log) {
  RouteTable routes;
  routes.emplace("/fines", [&log] { return finesHandler(log); });
  routes.emplace("/health", [&log] { return healthHandler(log); });
  routes.emplace(kEventStreamPath, eventStreamHandler);
  routes.emplace("/overlay", overlayHandler);
  routes.emplace("/", [&log](const RequestHead& head) { return statusPageHandler(log, head); });
  return routes;
}

EventFeed eventFeedOf(EventLog& log) {
  return EventFeed{
      .setWakeUp = [&log](std::function<void()> wake) { log.setWakeUp(std::move(wake)); },
      .takeEvents = [&log](std::vector<LoggedEvent>& events) { log.takeEvents(events); },
      .health = log.health(),
  };
}

Reply finesHandler(EventLog& log) {
  return Reply{200, {{"Content-Type", "application/json"}}, renderFinesJson(log.drain())};
}

Reply healthHandler(const EventLog& log) {
  return textReply(
      200, log.connected() ? Text(R"({"ok":true,"connected":true})") : Text(R"({"ok":true,"connected":false})"));
}

Reply eventStreamHandler(const RequestHead& head) {
  if (!eventTypesAsked(head.target)) return textReply(400, kUnknownEventTypeText);
  Reply reply{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, {}};
  reply.streamsEvents = true;
  return reply;
}

}  // namespace brantholm
