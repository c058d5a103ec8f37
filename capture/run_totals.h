#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/gameplay_event.h"

namespace brantholm {

// A sum of int64 amounts that never overflows in a run (a GCC extension, also in MinGW).
__extension__ using WideAmount = __int128;
__extension__ using WideMagnitude = unsigned __int128;

// What one run has seen, for the pages that show it: per game (whose currency the amounts
// are in) and kind, how many events and the sum of their amounts, and the latest fines.
struct RunTotals {
  static constexpr std::size_t kLatestKept = 5;
  static constexpr std::size_t kGames = 3;  // Game::unknown, ets2, ats

  struct KindTotal {
    std::uint64_t count = 0;
    WideAmount sum = 0;
  };

  std::array<std::array<KindTotal, kEventTypes>, kGames> byGameAndKind{};
  std::vector<GameplayEvent> latestFines;  // newest first, at most kLatestKept
  std::uint64_t lastNumber = 0;            // of the last event counted, 0 for none
  std::chrono::system_clock::time_point lastAt;

  void count(const GameplayEvent& event, std::uint64_t number, std::chrono::system_clock::time_point at);

  [[nodiscard]] const KindTotal& of(Game game, EventType type) const {
    return byGameAndKind[static_cast<std::size_t>(game)][static_cast<std::size_t>(type)];
  }
  [[nodiscard]] std::uint64_t fineCount() const;
};

}  // namespace brantholm
