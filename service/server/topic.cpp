#include "service/server/topic.h"

#include <algorithm>
#include <utility>

namespace brantholm {

Topic::Topic(EventFeed feed) : feed_(std::move(feed)), held_(kHeldRecords) { pull(); }

void Topic::pull() {
  feed_.publishWaiting(*this);
  dropUnneededBytes();
}

// Bytes that neither a held record nor a subscriber within its backlog can need go, once
// they are as many as those kept: the copy this takes is paid for by the bytes appended
// since the last one.
void Topic::dropUnneededBytes() {
  for (const EventFraming framing : kEventFramings) {
    SharedBytes& bytes = shared(framing);
    std::uint64_t keepFrom = bytes.end() - std::min<std::uint64_t>(bytes.end(), kSubscriberBacklog);
    if (!held_.empty()) keepFrom = std::min(keepFrom, held_.front().starts[static_cast<std::size_t>(framing)]);
    if (keepFrom <= bytes.start || keepFrom - bytes.start < bytes.end() - keepFrom) continue;
    bytes.bytes.erase(0, static_cast<std::size_t>(keepFrom - bytes.start));
    bytes.start = keepFrom;
    while (bytes.recordEnds.front().end <= bytes.start) bytes.recordEnds.pop_front();
  }
}

void Topic::appendToAll(const TopicRecord& record, TopicTypes types) {
  for (const EventFraming framing : kEventFramings) {
    SharedBytes& bytes = shared(framing);
    appendFramedEvent(bytes.bytes, framing, record.name, record.id, record.data);
    bytes.recordEnds.push_back({bytes.end(), types});
  }
}

void Topic::publish(std::uint64_t sequence, unsigned type, const TopicRecord& record) {
  lastSequence_ = sequence;
  // Sequence numbers that no record of the topic's had are of no type a subscriber asks for.
  typeOfSequence_.resize(sequence - 1, kNoType);
  typeOfSequence_.push_back(static_cast<std::uint8_t>(type));
  held_.push_back({sequence, {}});
  for (const EventFraming framing : kEventFramings) {
    held_.back().starts[static_cast<std::size_t>(framing)] = shared(framing).end();
  }
  appendToAll(record, TopicTypes{1} << type);
}

void Topic::publishState(const TopicRecord& record) {
  stateName_ = record.name;
  stateData_ = record.data;
  appendToAll({record.name, {}, record.data}, 0);
}

StreamCursor Topic::subscribe(EventFraming framing, TopicTypes types, std::optional<std::string_view> resumeAfter,
                              std::string& out) const {
  if (!stateName_.empty()) appendFramedEvent(out, framing, stateName_, {}, stateData_);
  const std::uint64_t liveEnd = shared(framing).end();
  if (!resumeAfter) return {framing, liveEnd, liveEnd, types};
  const std::uint64_t seen = lastSeen(*resumeAfter);
  if (const std::uint64_t missed = missedOf(types, seen); missed > 0) feed_.appendGap(out, framing, missed);
  return {framing, replayStart(framing, seen), liveEnd, types};
}

// The sequence number of the last record that a subscriber resuming after `resumeAfter`
// has seen: 0 for an id of none of the records so far.
std::uint64_t Topic::lastSeen(std::string_view resumeAfter) const {
  const std::uint64_t sequence = feed_.sequenceOf(resumeAfter);
  return sequence <= lastSequence_ ? sequence : 0;
}

std::uint64_t Topic::firstHeld() const { return held_.empty() ? lastSequence_ + 1 : held_.front().sequence; }

// How many records of `types` after the one numbered `seen` are no longer held.
std::uint64_t Topic::missedOf(TopicTypes types, std::uint64_t seen) const {
  const auto from = typeOfSequence_.begin() + static_cast<std::ptrdiff_t>(std::min(seen, firstHeld() - 1));
  const auto to = typeOfSequence_.begin() + static_cast<std::ptrdiff_t>(firstHeld() - 1);
  const auto asked = [types](std::uint8_t type) { return type != kNoType && ((TopicTypes{1} << type) & types) != 0; };
  return static_cast<std::uint64_t>(std::count_if(from, to, asked));
}

// Where the held records after the one numbered `seen` start in `framing`'s bytes.
std::uint64_t Topic::replayStart(EventFraming framing, std::uint64_t seen) const {
  if (seen >= lastSequence_) return shared(framing).end();
  const auto next =
      std::upper_bound(held_.begin(), held_.end(), seen,
                       [](std::uint64_t sequence, const HeldRecord& held) { return sequence < held.sequence; });
  return next->starts[static_cast<std::size_t>(framing)];
}

std::uint64_t Topic::backlog(const StreamCursor& cursor) const {
  return shared(cursor.framing).end() - std::max(cursor.offset, cursor.liveFrom);
}

bool Topic::fallenBehind(const StreamCursor& cursor, std::size_t owedBesides) const {
  return cursor.offset < shared(cursor.framing).start || backlog(cursor) + owedBesides > kSubscriberBacklog;
}

void Topic::appendNextEvents(StreamCursor& cursor, std::string& out, std::size_t most) const {
  const SharedBytes& framing = shared(cursor.framing);
  const auto& ends = framing.recordEnds;
  auto record = std::upper_bound(ends.begin(), ends.end(), cursor.offset,
                                 [](std::uint64_t offset, const RecordEnd& end) { return offset < end.end; });
  const std::size_t limit = out.size() + most;
  bool appended = false;
  for (; record != ends.end(); ++record) {
    const bool wanted = (record->types & cursor.types) != 0 || (record->types == 0 && cursor.offset >= cursor.liveFrom);
    const auto size = static_cast<std::size_t>(record->end - cursor.offset);
    if (wanted) {
      if (appended && out.size() + size > limit) return;
      out.append(framing.bytes, static_cast<std::size_t>(cursor.offset - framing.start), size);
      appended = true;
    }
    cursor.offset = record->end;
  }
}

}  // namespace brantholm
