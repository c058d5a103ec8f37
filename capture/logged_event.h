#pragma once

#include <chrono>
#include <cstdint>

#include "capture/gameplay_event.h"

namespace brantholm {

// Something the monitor saw, for the event stream: a gameplay event, numbered from 1 in
// the order of this run, or a change of whether the telemetry block is open.
struct LoggedEvent {
  std::uint64_t number = 0;  // 0 for a change of `connected`
  GameplayEvent event;
  std::chrono::system_clock::time_point at;  // when the monitor saw it
  bool connected = false;
  Game game = Game::unknown;  // with a change of `connected`: the game whose block is open

  friend bool operator==(const LoggedEvent&, const LoggedEvent&) = default;
};

}  // namespace brantholm
