#pragma once

#include <cstdint>
#include <limits>

#include "capture/event_kinds.h"

namespace brantholm {

// A set of gameplay event types, a bit each.
using EventTypeSet = std::uint8_t;
static_assert(kEventTypes <= std::numeric_limits<EventTypeSet>::digits, "widen EventTypeSet: a bit for each kind");

[[nodiscard]] constexpr EventTypeSet setOf(EventType type) {
  return static_cast<EventTypeSet>(1u << static_cast<unsigned>(type));
}

inline constexpr EventTypeSet kAllEventTypes = static_cast<EventTypeSet>((1u << kEventTypes) - 1);
// What a subscriber that names no types is given, as before there were others.
inline constexpr EventTypeSet kFinesOnly = setOf(EventType::fine);

}  // namespace brantholm
