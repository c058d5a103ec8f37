#include "service/routes.h"

#include <memory>
#include <optional>
#include <utility>

#include "service/events/event_filter.h"
#include "service/events/resume_point.h"
#include "service/events/event_json.h"
#include "service/pages.h"

namespace brantholm {

RouteTable bridgeRoutes(EventLog& log) {
  RouteTable routes;
  routes.emplace("/fines", Route([&log] { return finesHandler(log); }, RouteKind::plain, RouteEffect::changesState));
  routes.emplace("/health", [&log] { return healthHandler(log); });
  routes.emplace("/events", Route(eventStreamHandler, RouteKind::stream));
  routes.emplace("/overlay", overlayHandler);
  routes.emplace("/", statusPageHandler);
  routes.emplace("/kinds", kindsHandler);
  routes.emplace("/totals", [&log] { return totalsHandler(log); });
  return routes;
}

EventFeed eventFeedOf(EventLog& log) {
  return topicFeedOf(std::make_shared<EventStream>(GameFeed{
      .setWakeUp = [&log](std::function<void()> wake) { log.setWakeUp(std::move(wake)); },
      .takeEvents = [&log](std::vector<LoggedEvent>& events) { log.takeEvents(events); },
      .health = log.health(),
  }));
}

Reply finesHandler(EventLog& log) {
  return Reply{200, {{"Content-Type", "application/json"}}, renderFinesJson(log.drain())};
}

Reply healthHandler(const EventLog& log) {
  return textReply(
      200, log.connected() ? Text(R"({"ok":true,"connected":true})") : Text(R"({"ok":true,"connected":false})"));
}

Reply eventStreamHandler(const RequestHead& head) {
  EventTypesAsked asked = eventTypesAsked(head.target);
  if (asked.refusal) return textReply(400, std::move(*asked.refusal));
  Reply reply{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, {}};
  reply.subscription = Subscription{asked.types, lastEventIdOf(head)};
  return reply;
}

}  // namespace brantholm
