#pragma once

#include <cstdint>
#include <string_view>

namespace brantholm {

// What the game is doing, as far as its telemetry block tells.
enum class GameState : std::uint8_t {
  waiting,  // no block is open: none is published, or the one published cannot be used
  stopped,  // a block whose telemetry is not live: the game is closed or its plugin stopped
  paused,   // live, and the game says it is paused
  running,
};

// What clients call each state.
[[nodiscard]] constexpr std::string_view nameOf(GameState state) {
  switch (state) {
    case GameState::waiting: return "waiting";
    case GameState::stopped: return "stopped";
    case GameState::paused: return "paused";
    case GameState::running: return "running";
  }
  return "waiting";
}

}  // namespace brantholm
