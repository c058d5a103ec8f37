#include "service/server/server_rules.h"

#include <utility>

namespace brantholm {
namespace {

ClientConnection& connectionOf(ConnectionTable::Entry& entry) { return static_cast<ClientConnection&>(entry); }

}  // namespace

ServerConnections::ServerConnections(RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
                                     ConnectionDeadlines deadlines)
    : http(serverState(std::move(routes), std::move(events))), table(connectionCap, deadlines) {}

LoopAsks takeAsks(ServerConnections& served) {
  // Cheap to look at when nothing was asked, as on most turns.
  LoopAsks asks;
  if (served.stopAsked.load(std::memory_order_relaxed)) asks.stop = served.stopAsked.exchange(false);
  if (served.eventsWaiting.load(std::memory_order_relaxed)) asks.events = served.eventsWaiting.exchange(false);
  return asks;
}

void deliverEvents(ServerConnections& served, ConnectionClock::time_point now) {
  served.http.events->pull();
  for (auto next = served.subscribers.begin(); next != served.subscribers.end();) (next++)->eventsCame(now);
}

bool makeRoom(ServerConnections& served) {
  ConnectionTable::Entry* choice = served.table.evictionChoice();
  if (choice) connectionOf(*choice).giveUp();
  return choice != nullptr;
}

AcceptStep acceptFailed(ServerConnections& served, const boost::system::error_code& error) {
  const AcceptStep step = served.acceptPolicy.after(error);
  if (step != AcceptStep::makeRoom) return step;
  return makeRoom(served) ? AcceptStep::acceptNext : AcceptStep::rest;
}

std::optional<ConnectionClock::time_point> nextDue(const ServerConnections& served) {
  std::optional<ConnectionClock::time_point> next = served.table.nextDeadline();
  if (served.stopDue && (!next || *served.stopDue < *next)) next = served.stopDue;
  return next;
}

void beginStop(ServerConnections& served, ConnectionClock::time_point now) {
  if (served.stopDue) return;
  served.stopDue = now + kStopFlushBound;
  for (auto next = served.all.begin(); next != served.all.end();) (next++)->goAway(now);
}

bool closeDue(ServerConnections& served, ConnectionClock::time_point now) {
  while (ConnectionTable::Entry* entry = served.table.expired(now)) connectionOf(*entry).giveUp();
  if (served.stopDue && now >= *served.stopDue) abortAll(served);
  return stopDone(served);
}

bool stopDone(const ServerConnections& served) { return served.stopDue && served.all.empty(); }

void abortAll(ServerConnections& served) {
  while (!served.all.empty()) served.all.front().giveUp();
}

}  // namespace brantholm
