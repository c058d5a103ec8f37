#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/event_kinds.h"

namespace brantholm {

// The game that published the block, which says the currency of its amounts.
enum class Game : std::uint8_t { unknown, ets2, ats };

// The code of the currency a game pays in; empty when the game is not known.
[[nodiscard]] constexpr std::string_view currencyOf(Game game) {
  switch (game) {
    case Game::ets2: return "EUR";
    case Game::ats: return "USD";
    case Game::unknown: break;
  }
  return {};
}

// Where a ferry or a train went; raw bytes, as the block holds them.
struct TransportRoute {
  std::string from;
  std::string to;
  std::string fromId;
  std::string toId;

  friend bool operator==(const TransportRoute&, const TransportRoute&) = default;
};

struct DeliveryDetails {
  std::int32_t earnedXp = 0;
  float cargoDamage = 0;  // 0.0 to 1.0
  float distanceKm = 0;
  std::uint32_t deliveryMinutes = 0;  // game time taken
  bool autoParked = false;
  bool autoLoaded = false;

  friend bool operator==(const DeliveryDetails&, const DeliveryDetails&) = default;
};

// One gameplay event as read from the block, a fine as much as the others: the drain, the
// tally and the stream all hold these. `amount` is what was paid for a fine, toll, ferry
// or train, the revenue of a delivery, the penalty of a cancellation.
struct GameplayEvent {
  EventType type = EventType::fine;
  Game game = Game::unknown;
  std::int64_t amount = 0;
  std::string offence;   // a fine's, raw bytes
  TransportRoute route;  // a ferry's or a train's
  DeliveryDetails delivery;

  friend bool operator==(const GameplayEvent&, const GameplayEvent&) = default;
};

}  // namespace brantholm
