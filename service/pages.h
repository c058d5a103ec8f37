#pragma once

#include "capture/event_log.h"
#include "service/http/reply.h"
#include "service/http/request_head.h"

namespace brantholm {

// The overlay for streaming software, the same page as examples/overlay.html.
[[nodiscard]] Reply overlayHandler();

// The status page, in the language the target's query asks for.
[[nodiscard]] Reply statusPageHandler(const EventLog& log, const RequestHead& head);

}  // namespace brantholm
