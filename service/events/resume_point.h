#pragma once

#include <optional>
#include <string>

#include "service/http/request_head.h"

namespace brantholm {

// The id of the last event a subscriber has seen: its Last-Event-ID header, which a
// browser's EventSource sends when it reconnects, or else the `after` parameter of its
// target, for clients that cannot set headers. Nothing for a new subscriber, which
// either may send empty.
[[nodiscard]] std::optional<std::string> lastEventIdOf(const RequestHead& head);

}  // namespace brantholm
