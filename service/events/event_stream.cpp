#include "service/events/event_stream.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <utility>

#include "service/events/event_json.h"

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

void appendEventId(std::string& out, std::string_view runToken, std::uint64_t number) {
  out += runToken;
  out += '-';
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

EventStream::EventStream(EventFeed feed)
    : feed_(std::move(feed)), runToken_(drawRunToken()), health_(feed_.health), held_(kHeldEvents) {}

void EventStream::pull() {
  feed_.takeEvents(incoming_);
  for (const LoggedEvent& event : incoming_) {
    if (event.number != 0) {
      addGameplay(event);
    } else if (event.health != health_) {
      addHealth(event.health);
    }
  }
  dropUnneededBytes();
}

// Bytes that neither a held event nor a subscriber within its backlog can need go, once
// they are as many as those kept: the copy this takes is paid for by the bytes appended
// since the last one.
void EventStream::dropUnneededBytes() {
  for (const EventFraming framing : kEventFramings) {
    SharedBytes& bytes = shared(framing);
    std::uint64_t keepFrom = bytes.end() - std::min<std::uint64_t>(bytes.end(), kSubscriberBacklog);
    if (!held_.empty()) keepFrom = std::min(keepFrom, held_.front().starts[static_cast<std::size_t>(framing)]);
    if (keepFrom <= bytes.start || keepFrom - bytes.start < bytes.end() - keepFrom) continue;
    bytes.bytes.erase(0, static_cast<std::size_t>(keepFrom - bytes.start));
    bytes.start = keepFrom;
    while (bytes.eventEnds.front().end <= bytes.start) bytes.eventEnds.pop_front();
  }
}

void EventStream::appendToAll(std::string_view name, std::string_view id, std::string_view json, EventTypeSet types) {
  for (const EventFraming framing : kEventFramings) {
    SharedBytes& bytes = shared(framing);
    appendFramedEvent(bytes.bytes, framing, name, id, json);
    bytes.eventEnds.push_back({bytes.end(), types});
  }
}

void EventStream::addGameplay(const LoggedEvent& event) {
  eventsSeen_ = event.number;
  // Events numbered before the stream took any are of no type a subscriber asks for.
  typesSeen_.resize(event.number - 1, 0);
  typesSeen_.push_back(setOf(event.event.type));
  held_.push_back({event.number, {}});
  for (const EventFraming framing : kEventFramings) {
    held_.back().starts[static_cast<std::size_t>(framing)] = shared(framing).end();
  }
  // Rendered once for all framings, in buffers that keep their size from one event to the next.
  scratchId_.clear();
  appendEventId(scratchId_, runToken_, event.number);
  scratch_.clear();
  appendGameplayJson(scratch_, scratchId_, event.event, event.at);
  appendToAll(nameOf(event.event.type), scratchId_, scratch_, setOf(event.event.type));
}

void EventStream::addHealth(const Health& health) {
  health_ = health;
  scratch_.clear();
  appendHealthJson(scratch_, health);
  appendToAll("health", {}, scratch_, 0);
}

StreamCursor EventStream::subscribe(EventFraming framing, EventTypeSet types,
                                    std::optional<std::string_view> lastEventId, std::string& out) const {
  std::string json;
  appendHealthJson(json, health_);
  appendFramedEvent(out, framing, "health", {}, json);
  const std::uint64_t liveEnd = shared(framing).end();
  if (!lastEventId) return {framing, liveEnd, liveEnd, types};
  const std::uint64_t seen = lastSeenNumber(*lastEventId);
  if (const std::uint64_t missed = missedOf(types, seen); missed > 0) {
    json.clear();
    appendGapJson(json, missed);
    appendFramedEvent(out, framing, "gap", {}, json);
  }
  return {framing, replayStart(framing, seen), liveEnd, types};
}

std::uint64_t EventStream::firstHeld() const { return held_.empty() ? eventsSeen_ + 1 : held_.front().number; }

// How many events of `types` after the one numbered `seen` are no longer held.
std::uint64_t EventStream::missedOf(EventTypeSet types, std::uint64_t seen) const {
  const auto from = typesSeen_.begin() + static_cast<std::ptrdiff_t>(std::min(seen, firstHeld() - 1));
  const auto to = typesSeen_.begin() + static_cast<std::ptrdiff_t>(firstHeld() - 1);
  const auto asked = [types](EventTypeSet type) { return (type & types) != 0; };
  return static_cast<std::uint64_t>(std::count_if(from, to, asked));
}

// Where the held events after the one numbered `seen` start in `framing`'s bytes.
std::uint64_t EventStream::replayStart(EventFraming framing, std::uint64_t seen) const {
  if (seen >= eventsSeen_) return shared(framing).end();
  const std::size_t index = held_.front().number > seen ? 0 : seen + 1 - held_.front().number;
  return held_[index].starts[static_cast<std::size_t>(framing)];
}

// The number of the last event that a subscriber which names `lastEventId` has seen:
// 0 for an id of an earlier run, or any other text, so that every held event is new to it.
std::uint64_t EventStream::lastSeenNumber(std::string_view lastEventId) const {
  if (lastEventId.size() <= runToken_.size() || !lastEventId.starts_with(runToken_) ||
      lastEventId[runToken_.size()] != '-') {
    return 0;
  }
  const std::string_view digits = lastEventId.substr(runToken_.size() + 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size() || number > eventsSeen_) return 0;
  return number;
}

std::uint64_t EventStream::backlog(const StreamCursor& cursor) const {
  return shared(cursor.framing).end() - std::max(cursor.offset, cursor.liveFrom);
}

bool EventStream::fallenBehind(const StreamCursor& cursor, std::size_t owedBesides) const {
  return cursor.offset < shared(cursor.framing).start || backlog(cursor) + owedBesides > kSubscriberBacklog;
}

void EventStream::appendNextEvents(StreamCursor& cursor, std::string& out, std::size_t most) const {
  const SharedBytes& framing = shared(cursor.framing);
  const auto& ends = framing.eventEnds;
  auto event = std::upper_bound(ends.begin(), ends.end(), cursor.offset,
                                [](std::uint64_t offset, const EventEnd& end) { return offset < end.end; });
  const std::size_t limit = out.size() + most;
  bool appended = false;
  for (; event != ends.end(); ++event) {
    const bool wanted = (event->types & cursor.types) != 0 || (event->types == 0 && cursor.offset >= cursor.liveFrom);
    const auto size = static_cast<std::size_t>(event->end - cursor.offset);
    if (wanted) {
      if (appended && out.size() + size > limit) return;
      out.append(framing.bytes, static_cast<std::size_t>(cursor.offset - framing.start), size);
      appended = true;
    }
    cursor.offset = event->end;
  }
}

}  // namespace brantholm
