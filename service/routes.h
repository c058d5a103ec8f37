#pragma once

#include "capture/fine_log.h"
#include "service/reply.h"

namespace brantholm {

// Hands out every pending fine as a JSON array; they are gone from the log's queue after.
Reply finesHandler(FineLog& log);

// Tells whether the telemetry block has been found.
Reply healthHandler(const FineLog& log);

// Opens the event stream; the connection that asked becomes its subscriber.
Reply eventStreamHandler();

}  // namespace brantholm
