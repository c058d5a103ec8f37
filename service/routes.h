#pragma once

#include "capture/event_log.h"
#include "service/http/reply.h"
#include "service/events/event_stream.h"
#include "service/http/router.h"

namespace brantholm {

// The bridge's routes: "/fines", "/health", the event stream at "/events",
// the overlay at "/overlay", the status page at "/", and what the pages read at "/kinds"
// and "/totals". "/fines" alone changes what the
// service holds, and so is refused to pages of other sites.
[[nodiscard]] RouteTable bridgeRoutes(EventLog& log);

// The feed of the server's topic: the log's events, published on the server's thread as
// the event stream says them.
[[nodiscard]] EventFeed eventFeedOf(EventLog& log);

// Hands out every pending fine as a JSON array; they are gone from the log's queue after.
Reply finesHandler(EventLog& log);

// Tells whether the telemetry block has been found.
Reply healthHandler(const EventLog& log);

// Opens the event stream for the event types asked, from where the client resumes; the
// connection that asked becomes its subscriber. A list of event types with a name there
// is not is refused with the names there are.
Reply eventStreamHandler(const RequestHead& head);

}  // namespace brantholm
