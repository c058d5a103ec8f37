#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "capture/gameplay_event.h"

namespace brantholm {

// What clients call each gameplay event: its SSE event name, its JSON `type`, its name
// in a subscriber's `events` list.
inline constexpr std::array<std::string_view, kEventTypes> kEventTypeNames = {"fine",  "toll",     "ferry",
                                                                              "train", "delivery", "cancellation"};

[[nodiscard]] constexpr std::string_view nameOf(EventType type) {
  return kEventTypeNames[static_cast<std::size_t>(type)];
}

// A set of gameplay event types, a bit each.
using EventTypeSet = std::uint8_t;

[[nodiscard]] constexpr EventTypeSet setOf(EventType type) {
  return static_cast<EventTypeSet>(1u << static_cast<unsigned>(type));
}

inline constexpr EventTypeSet kAllEventTypes = (1u << kEventTypes) - 1;
// What a subscriber that names no types is given, as before there were others.
inline constexpr EventTypeSet kFinesOnly = setOf(EventType::fine);

}  // namespace brantholm
