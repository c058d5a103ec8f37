#include "service/server/event_framing.h"

#include <charconv>

#include "service/websocket/websocket_frames.h"

namespace brantholm {
namespace {

void appendSseEvent(std::string& out, std::string_view name, std::string_view id, std::string_view json) {
  out += "event: ";
  out += name;
  if (!id.empty()) {
    out += "\nid: ";
    out += id;
  }
  out += "\ndata: ";
  out += json;
  out += "\n\n";
}

std::size_t sseEventSize(std::string_view name, std::string_view id, std::string_view json) {
  constexpr std::size_t kFraming = sizeof("event: \ndata: \n\n") - 1;
  constexpr std::size_t kIdFraming = sizeof("\nid: ") - 1;
  return kFraming + name.size() + (id.empty() ? 0 : kIdFraming + id.size()) + json.size();
}

// The event as one HTTP chunk.
void appendSseChunk(std::string& out, std::string_view name, std::string_view id, std::string_view json) {
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, sseEventSize(name, id, json), 16).ptr);
  out += "\r\n";
  appendSseEvent(out, name, id, json);
  out += "\r\n";
}

}  // namespace

void appendFramedEvent(std::string& out, EventFraming framing, std::string_view name, std::string_view id,
                       std::string_view json) {
  switch (framing) {
    case EventFraming::sseChunked: return appendSseChunk(out, name, id, json);
    case EventFraming::sseUntilClose: return appendSseEvent(out, name, id, json);
    case EventFraming::webSocket: return appendTextFrame(out, json);
  }
}

void appendStreamEnd(std::string& out, EventFraming framing) {
  switch (framing) {
    case EventFraming::sseChunked: out += "0\r\n\r\n"; return;
    case EventFraming::sseUntilClose: return;
    case EventFraming::webSocket: return appendCloseFrame(out, kCloseGoingAway);
  }
}

}  // namespace brantholm
