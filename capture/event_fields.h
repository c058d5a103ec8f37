#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capture/gameplay_event.h"
#include "platform/telemetry_view.h"

namespace brantholm {

// A text field's bytes up to the first zero byte, taken unchanged.
std::string textOf(std::span<const std::uint8_t> field);

// The game a value of the block's game field names.
constexpr Game gameOf(std::uint32_t value) {
  if (value == 1) return Game::ets2;
  if (value == 2) return Game::ats;
  return Game::unknown;
}

// Reads the attributes of an event of `type` whose flag has just been read: they show what
// the publisher stored before it. Nothing when the block was cut shorter meanwhile.
[[nodiscard]] std::optional<GameplayEvent> readEvent(const TelemetryView& view, EventType type);

}  // namespace brantholm
