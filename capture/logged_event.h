#pragma once

#include <chrono>
#include <cstdint>

#include "capture/gameplay_event.h"
#include "capture/health.h"

namespace brantholm {

// Something the monitor saw, for the event stream: a gameplay event, numbered from 1 in
// the order of this run, or a change of the game's health.
struct LoggedEvent {
  std::uint64_t number = 0;  // 0 for a change of `health`
  GameplayEvent event;
  std::chrono::system_clock::time_point at;  // when the monitor saw it
  Health health;                             // with a change of it: the health from then on

  friend bool operator==(const LoggedEvent&, const LoggedEvent&) = default;
};

}  // namespace brantholm
