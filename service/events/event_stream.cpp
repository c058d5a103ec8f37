#include "service/events/event_stream.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <random>
#include <utility>

namespace brantholm {
namespace {

// Twelve hexadecimal digits: restarts of one machine's service do not repeat them.
std::string drawRunToken() {
  std::random_device device;
  const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const std::uint64_t value = ((std::uint64_t{device()} << 32) ^ device() ^ now) & 0xFFFF'FFFF'FFFF;
  char digits[12];
  for (int i = 11; i >= 0; --i) digits[11 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
  return std::string(digits, sizeof digits);
}

void appendFineId(std::string& out, std::string_view runToken, std::uint64_t number) {
  out += runToken;
  out += '-';
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

EventStream::EventStream(EventFeed feed)
    : feed_(std::move(feed)), runToken_(drawRunToken()), connected_(feed_.connected), held_(kHeldFines) {}

void EventStream::pull() {
  feed_.takeEvents(incoming_);
  for (LoggedEvent& event : incoming_) {
    if (event.number != 0) {
      addFine(event.number, FineEvent{std::move(event.event.offence), event.event.amount});
    } else if (event.connected != connected_) {
      addHealth(event.connected);
    }
  }
  // Bytes that only subscribers beyond their backlog could need go; the copy this takes
  // is paid for by the backlog's worth of events appended since the last one.
  for (SharedBytes& framing : shared_) {
    if (framing.bytes.size() <= 2 * kSubscriberBacklog) continue;
    const std::size_t dropped = framing.bytes.size() - kSubscriberBacklog;
    framing.bytes.erase(0, dropped);
    framing.start += dropped;
    while (framing.eventEnds.front() <= framing.start) framing.eventEnds.pop_front();
  }
}

void EventStream::appendToAll(std::string_view name, std::string_view id, std::string_view json) {
  for (const EventFraming framing : kEventFramings) {
    SharedBytes& bytes = shared(framing);
    appendFramedEvent(bytes.bytes, framing, name, id, json);
    bytes.eventEnds.push_back(bytes.end());
  }
}

void EventStream::addFine(std::uint64_t number, FineEvent fine) {
  finesSeen_ = number;
  held_.push_back({number, std::move(fine)});
  // Rendered once for all framings, in buffers that keep their size from one fine to the next.
  scratchId_.clear();
  appendFineId(scratchId_, runToken_, number);
  scratch_.clear();
  appendFineJson(scratch_, scratchId_, held_.back().fine);
  appendToAll("fine", scratchId_, scratch_);
}

void EventStream::addHealth(bool connected) {
  connected_ = connected;
  scratch_.clear();
  appendHealthJson(scratch_, connected);
  appendToAll("health", {}, scratch_);
}

void EventStream::appendFine(std::string& out, EventFraming framing, const HeldFine& held) const {
  std::string id;
  appendFineId(id, runToken_, held.number);
  std::string json;
  appendFineJson(json, id, held.fine);
  appendFramedEvent(out, framing, "fine", id, json);
}

StreamCursor EventStream::subscribe(EventFraming framing, std::optional<std::string_view> lastEventId,
                                    std::string& out) const {
  std::string health;
  appendHealthJson(health, connected_);
  appendFramedEvent(out, framing, "health", {}, health);
  if (lastEventId) {
    const std::uint64_t seen = lastSeenNumber(*lastEventId);
    const std::uint64_t firstHeld = held_.empty() ? finesSeen_ + 1 : held_.front().number;
    if (seen + 1 < firstHeld) appendFramedEvent(out, framing, "gap", {}, kGapJson);
    for (const HeldFine& held : held_) {
      if (held.number > seen) appendFine(out, framing, held);
    }
  }
  return {framing, shared(framing).end()};
}

// The number of the last fine that a subscriber which names `lastEventId` has seen:
// 0 for an id of an earlier run, or any other text, so that every held fine is new to it.
std::uint64_t EventStream::lastSeenNumber(std::string_view lastEventId) const {
  if (lastEventId.size() <= runToken_.size() || !lastEventId.starts_with(runToken_) ||
      lastEventId[runToken_.size()] != '-') {
    return 0;
  }
  const std::string_view digits = lastEventId.substr(runToken_.size() + 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size() || number > finesSeen_) return 0;
  return number;
}

std::uint64_t EventStream::backlog(const StreamCursor& cursor) const {
  return shared(cursor.framing).end() - cursor.offset;
}

std::string_view EventStream::nextEvents(const StreamCursor& cursor, std::size_t most) const {
  const SharedBytes& framing = shared(cursor.framing);
  const auto& ends = framing.eventEnds;
  auto end = std::upper_bound(ends.begin(), ends.end(), cursor.offset + most);
  if (end != ends.begin() && *std::prev(end) > cursor.offset) --end;  // the last that fits, unless none does
  if (end == ends.end()) return {};
  const auto from = static_cast<std::size_t>(cursor.offset - framing.start);
  return std::string_view(framing.bytes).substr(from, static_cast<std::size_t>(*end - cursor.offset));
}

}  // namespace brantholm
