#pragma once

#include "capture/event_log.h"

namespace brantholm::testutil {

// What the monitor tells the log of a block open and running, of `game`, or of none.
inline void setConnected(EventLog& log, bool connected, Game game = Game::unknown) {
  log.setHealth(connected ? Health{.game = game, .state = GameState::running, .problem = std::nullopt} : Health{});
}

}  // namespace brantholm::testutil
