#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/logged_event.h"

namespace brantholm {

// How a subscriber's connection carries events: Server-Sent Events in HTTP/1.1 chunks,
// Server-Sent Events until the connection closes (HTTP/1.0), or WebSocket text frames.
enum class EventFraming { sseChunked, sseUntilClose, webSocket };
inline constexpr EventFraming kEventFramings[] = {EventFraming::sseChunked, EventFraming::sseUntilClose,
                                                  EventFraming::webSocket};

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

// Appends one event as `framing` carries it. A Server-Sent Event is named after its
// type and, when `id` is not empty, carries it as its id; a WebSocket message is the
// JSON alone, which says both.
void appendFramedEvent(std::string& out, EventFraming framing, std::string_view name, std::string_view id,
                       std::string_view json);

// Appends what ends a stream in `framing` when the server stops: a WebSocket close
// frame, "going away"; the last chunk; nothing for a stream that ends with its connection.
void appendStreamEnd(std::string& out, EventFraming framing);

}  // namespace brantholm
