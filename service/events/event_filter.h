#pragma once

#include <optional>
#include <string_view>

#include "service/events/event_types.h"

namespace brantholm {

// The answer's text to a subscriber that names an event type there is not.
inline constexpr char kUnknownEventTypeText[] =
    "unknown event type in events=; accepted: fine, toll, ferry, train, delivery, cancellation, all\n";

// The gameplay event types a comma list names: their names, or `all`. Repeats count
// once; empty names are skipped, and a list of none is the fines alone. Nothing when
// a name is unknown.
[[nodiscard]] std::optional<EventTypeSet> parseEventTypes(std::string_view list);

// The event types the `events` parameter of a request's target asks for: the fines alone
// without it. Nothing when the list cannot be read or names an unknown type.
[[nodiscard]] std::optional<EventTypeSet> eventTypesAsked(std::string_view target);

}  // namespace brantholm
