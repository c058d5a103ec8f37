#pragma once

#include "capture/event_log.h"
#include "service/http/reply.h"

namespace brantholm {

// The overlay for streaming software, the same page as the release's overlay.html.
[[nodiscard]] Reply overlayHandler();

// The status page; its script asks the rest of the service.
[[nodiscard]] Reply statusPageHandler();

// The kinds as the pages show them, as JSON.
[[nodiscard]] Reply kindsHandler();

// This run's totals and latest fines, as JSON.
[[nodiscard]] Reply totalsHandler(const EventLog& log);

}  // namespace brantholm
