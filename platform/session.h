#pragma once

#include <optional>

namespace brantholm {

// The Windows session this process runs in; nothing where the platform has none, or the
// system does not say.
[[nodiscard]] std::optional<unsigned long> currentSessionId();

// Session 0 holds services, and tasks run "whether the user is logged on or not": it has
// no player's desktop, and its Local\ names are its own, so the game's block is never
// found from there.
[[nodiscard]] constexpr bool outsideThePlayersSession(std::optional<unsigned long> sessionId) {
  return sessionId == 0UL;
}

}  // namespace brantholm
