#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/game_state.h"
#include "capture/gameplay_event.h"

namespace brantholm {

// Why a block that exists cannot be used.
enum class ProblemReason : std::uint8_t {
  accessDenied,  // this account may not read it: another account's, or a game run as administrator
  tooSmall,      // it is smaller than the fields the service reads
};

[[nodiscard]] constexpr std::string_view nameOf(ProblemReason reason) {
  return reason == ProblemReason::accessDenied ? "access-denied" : "too-small";
}

struct BlockProblem {
  ProblemReason reason = ProblemReason::accessDenied;
  std::string systemText;  // "<system operation>: <the system's message>"
  // With tooSmall: the block's size as the system tells it, whether that is rounded up
  // (to whole pages), and the size the service reads.
  std::size_t size = 0;
  bool sizeAtMost = false;
  std::size_t needed = 0;

  friend bool operator==(const BlockProblem&, const BlockProblem&) = default;
};

// Whether the game's block is open, whose it is, what the game does, and why a block
// that exists cannot be used.
struct Health {
  Game game = Game::unknown;
  GameState state = GameState::waiting;
  std::optional<BlockProblem> problem;  // only while waiting

  [[nodiscard]] bool connected() const { return state != GameState::waiting; }

  friend bool operator==(const Health&, const Health&) = default;
};

}  // namespace brantholm
