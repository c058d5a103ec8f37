#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "capture/gameplay_event.h"
#include "capture/health.h"

namespace brantholm {

// A gameplay event's own members, as its kind carries them: `"offence":"...","amount":N`
// for a fine. The stream's events and the body of "/fines" both say them this way.
void appendEventFields(std::string& out, const GameplayEvent& event);

// What an event says, as one line of JSON: its data in the event stream, its text as
// a WebSocket message. A gameplay event's keys come in the order type, id, its own,
// currency, at: a fine's first four are those it had before the others were added.
void appendGameplayJson(std::string& out, std::string_view id, const GameplayEvent& event,
                        std::chrono::system_clock::time_point at);
// The keys in the order type, connected, game, state, problem; the game and the problem
// are null when there is none.
void appendHealthJson(std::string& out, const Health& health);
void appendGapJson(std::string& out, std::uint64_t missed);

// `at` as RFC 3339 in UTC, to the millisecond: "2026-12-16T21:30:05.123Z".
void appendTimestamp(std::string& out, std::chrono::system_clock::time_point at);

// The body that "/fines" answers with: a compact JSON array of the fines' own members,
// and one line feed.
[[nodiscard]] std::string renderFinesJson(std::span<const GameplayEvent> fines);

}  // namespace brantholm
