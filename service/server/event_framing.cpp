#include "service/server/event_framing.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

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

// A chunk's size line, its data and the line end after it.
std::size_t chunkSize(std::string_view bytes) {
  const std::size_t lineEnd = bytes.find("\r\n");
  std::size_t dataSize = 0;
  if (lineEnd == std::string_view::npos ||
      std::from_chars(bytes.data(), bytes.data() + lineEnd, dataSize, 16).ptr != bytes.data() + lineEnd) {
    return bytes.size();
  }
  return std::min(bytes.size(), lineEnd + 2 + dataSize + 2);
}

std::size_t untilCloseEventSize(std::string_view bytes) {
  const std::size_t end = bytes.find("\n\n");
  return end == std::string_view::npos ? bytes.size() : end + 2;
}

// A frame the server sent: unmasked, its length in its second byte or after it.
std::size_t frameSize(std::string_view bytes) {
  if (bytes.size() < 2) return bytes.size();
  const auto length = static_cast<unsigned char>(bytes[1]) & 0x7f;
  const std::size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < 2 + lengthBytes) return bytes.size();
  std::uint64_t payload = lengthBytes == 0 ? length : 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) payload = payload << 8 | static_cast<unsigned char>(bytes[2 + i]);
  return static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), 2 + lengthBytes + payload));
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

std::size_t framedEventSize(std::string_view bytes, EventFraming framing) {
  switch (framing) {
    case EventFraming::sseChunked: return chunkSize(bytes);
    case EventFraming::sseUntilClose: return untilCloseEventSize(bytes);
    case EventFraming::webSocket: return frameSize(bytes);
  }
  return bytes.size();
}

}  // namespace brantholm
