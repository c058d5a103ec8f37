#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brantholm {

// How a subscriber's connection carries events: Server-Sent Events in HTTP/1.1 chunks,
// Server-Sent Events until the connection closes (HTTP/1.0), or WebSocket text frames.
enum class EventFraming { sseChunked, sseUntilClose, webSocket };
inline constexpr EventFraming kEventFramings[] = {EventFraming::sseChunked, EventFraming::sseUntilClose,
                                                  EventFraming::webSocket};

// Appends one event as `framing` carries it. A Server-Sent Event is named after its
// type and, when `id` is not empty, carries it as its id; a WebSocket message is the
// JSON alone, which says both.
void appendFramedEvent(std::string& out, EventFraming framing, std::string_view name, std::string_view id,
                       std::string_view json);

// Appends what ends a stream in `framing` when the server stops: a WebSocket close
// frame, "going away"; the last chunk; nothing for a stream that ends with its connection.
void appendStreamEnd(std::string& out, EventFraming framing);

// How many bytes the first event or frame of `bytes`, as `framing` carries it, takes;
// all of them when they do not hold it whole.
[[nodiscard]] std::size_t framedEventSize(std::string_view bytes, EventFraming framing);

}  // namespace brantholm
