#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/intrusive/list.hpp>
#include <boost/system/error_code.hpp>

#include "service/server/accept_policy.h"
#include "service/server/client_connection.h"
#include "service/server/connection_protocol.h"
#include "service/server/connection_table.h"

namespace brantholm {

using ServedList =
    boost::intrusive::list<ClientConnection,
                           boost::intrusive::member_hook<ClientConnection, boost::intrusive::list_member_hook<>,
                                                         &ClientConnection::servedHook>>;
using SubscriberList =
    boost::intrusive::list<ClientConnection,
                           boost::intrusive::member_hook<ClientConnection, boost::intrusive::list_member_hook<>,
                                                         &ClientConnection::subscriberHook>>;

// How long a stopping server goes on sending what it owes, each stream's end among it,
// and waits for its clients to end their side, before it resets what is left: well
// within what a closing console window allows.
inline constexpr auto kStopFlushBound = std::chrono::milliseconds(300);

// The connections of one server, apart from their sockets, and the rules the server
// follows for them, whichever loop drives it: what other threads ask of it, accept
// errors, deadlines and the stop.
//
// What other threads ask of the loop is noted here before the loop is woken, so that a
// turn looks at it before any connection's readiness or completion.
struct ServerConnections {
  ServerConnections(RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
                    ConnectionDeadlines deadlines);
  ServerConnections(const ServerConnections&) = delete;
  ServerConnections& operator=(const ServerConnections&) = delete;

  HttpServerState http;
  ConnectionTable table;
  ServedList all;
  SubscriberList subscribers;
  AcceptPolicy acceptPolicy;
  std::optional<ConnectionClock::time_point> stopDue;  // while stopping: when the rest are reset
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> eventsWaiting{false};
};

// From any thread, before waking the loop.
inline void askToStop(ServerConnections& served) { served.stopAsked.store(true); }
inline void tellEventsWaiting(ServerConnections& served) { served.eventsWaiting.store(true); }

// What was asked of the loop since it last looked; each is asked once.
struct LoopAsks {
  bool stop = false;
  bool events = false;
};
[[nodiscard]] LoopAsks takeAsks(ServerConnections& served);

// Gives the events that came since the last wake-up to every subscriber.
void deliverEvents(ServerConnections& served, ConnectionClock::time_point now);

// Closes a connection to make room for another, if there is one to close.
bool makeRoom(ServerConnections& served);

// What accepting does after `error`: accept the next client at once, wait for one, or
// rest for `kAcceptRetryPause`. Out of descriptors with connections open, one of them has
// been closed to make room for the client waiting now.
[[nodiscard]] AcceptStep acceptFailed(ServerConnections& served, const boost::system::error_code& error);

// When a connection's deadline or the stop's bound passes next, if any.
[[nodiscard]] std::optional<ConnectionClock::time_point> nextDue(const ServerConnections& served);

// Ends every stream and lets answers being written finish; then each connection shuts
// its side and waits for its client's end. The loop no longer accepts, and serves until
// `closeDue` says the stop is done.
void beginStop(ServerConnections& served, ConnectionClock::time_point now);
// Closes the connections whose deadline has passed and, once the stop's bound has
// passed, resets every connection still open: nothing is left queued or half-closed
// in the system after the process. True once the stop is done.
[[nodiscard]] bool closeDue(ServerConnections& served, ConnectionClock::time_point now);
// Whether the server has stopped: it was asked to, and no connection is left.
[[nodiscard]] bool stopDone(const ServerConnections& served);
// Resets every connection still open.
void abortAll(ServerConnections& served);

}  // namespace brantholm
