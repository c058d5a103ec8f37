#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "service/http/reply.h"
#include "service/server/event_framing.h"

namespace brantholm {

// How far behind the live stream a subscriber may fall, in bytes not yet sent to it,
// before its connection is closed: it resumes from its last record when it returns.
inline constexpr std::size_t kSubscriberBacklog = 256 * 1024;
// How many of the last records are kept for subscribers that resume.
inline constexpr std::size_t kHeldRecords = 1000;

// A set of record types, a bit each, as a subscriber asks for them.
using TopicTypes = std::uint64_t;

// A record as its publisher says it: a Server-Sent Event named `name`, with `id` when
// that is not empty, whose data is `data`, one line; as a WebSocket message, `data` alone.
struct TopicRecord {
  std::string_view name;
  std::string_view id;
  std::string_view data;
};

class Topic;

// What a topic asks of the program whose records it carries. The records come from
// another thread, which wakes the server's thread when they start waiting.
struct EventFeed {
  // Sets what wakes the server's thread; nullptr: nothing does any more.
  std::function<void(std::function<void()>)> setWakeUp;
  // Publishes the records waiting, on the server's thread: once as the topic is made,
  // so that it has its state before any subscriber comes, and then after each wake-up.
  std::function<void(Topic&)> publishWaiting;
  // The sequence number of the record that `id` names; 0 for an id of no record of the
  // topic's, so that every held record is new to the subscriber that names it.
  std::function<std::uint64_t(std::string_view id)> sequenceOf;
  // Appends, as `framing` carries it, the record that tells a resuming subscriber that
  // `missed` records of the types it asks for are no longer held.
  std::function<void(std::string& out, EventFraming framing, std::uint64_t missed)> appendGap;
};

// A subscriber's place in the topic: how much of its framing's shared bytes it has
// been given, and which records it is given of them. Before `liveFrom` lie the held
// records it resumes after, which it is given from the same bytes as the live ones.
struct StreamCursor {
  EventFraming framing;
  std::uint64_t offset;
  std::uint64_t liveFrom;
  TopicTypes types;
};

// The records the server carries to its subscribers, on the server's thread, without
// knowing what they say: each record is framed once per framing into bytes that every
// subscriber of that framing is given from, and the bytes of the last records are kept
// for subscribers that resume. A record has a type, which subscribers filter on, and a
// sequence number, by which a resuming subscriber's last one is found. The state record
// is given to every new subscriber first and to every live one whatever it asks for.
class Topic {
 public:
  // Takes the feed's first records, its state among them.
  explicit Topic(EventFeed feed);

  // Sets what wakes the server's thread when records start waiting; nullptr: nothing.
  void setWakeUp(std::function<void()> wake) { feed_.setWakeUp(std::move(wake)); }
  // Takes what the feed has for the topic.
  void pull();

  // Adds a record of type bit `type` (below 64), numbered `sequence`, each greater than
  // the last one's.
  void publish(std::uint64_t sequence, unsigned type, const TopicRecord& record);
  // Replaces the state record, and gives the new one to every live subscriber.
  void publishState(const TopicRecord& record);

  // Appends a new subscriber of `types` its first records: the state and, when it
  // resumes after the record named `resumeAfter`, a gap record if records of those
  // types that it has not seen are no longer held. Returns its place: at the held
  // records after that one, or else at the live end.
  [[nodiscard]] StreamCursor subscribe(EventFraming framing, TopicTypes types,
                                       std::optional<std::string_view> resumeAfter, std::string& out) const;

  // The same for the subscription that a stream route's reply carries.
  [[nodiscard]] StreamCursor subscribe(EventFraming framing, const Subscription& subscription, std::string& out) const {
    return subscribe(framing, subscription.kinds, subscription.resumeAfter, out);
  }

  // How many bytes of the live stream the subscriber at `cursor` has not been given.
  [[nodiscard]] std::uint64_t backlog(const StreamCursor& cursor) const;
  // Whether the subscriber at `cursor`, owed `owedBesides` bytes of its own, is too far
  // behind to be kept: its connection is closed, and it resumes when it returns.
  [[nodiscard]] bool fallenBehind(const StreamCursor& cursor, std::size_t owedBesides) const;
  // Appends the subscriber's next records, whole, as many as `most` bytes hold but at
  // least one, and moves its cursor past them; only while it has not fallen behind.
  // Whole records let a subscriber's connection put frames of its own between them.
  void appendNextEvents(StreamCursor& cursor, std::string& out, std::size_t most) const;

 private:
  // Where a held record's bytes start in each framing.
  struct HeldRecord {
    std::uint64_t sequence;
    std::array<std::uint64_t, std::size(kEventFramings)> starts;
  };

  struct RecordEnd {
    std::uint64_t end;  // the offset after the record
    TopicTypes types;   // its type's bit; none for the state
  };

  // The bytes of every record so far in one framing, of which the oldest are dropped
  // once neither a held record nor a subscriber within its backlog can still need them.
  struct SharedBytes {
    std::string bytes;
    std::uint64_t start = 0;           // the offset of `bytes[0]` in the stream
    std::deque<RecordEnd> recordEnds;  // of the records in `bytes`
    [[nodiscard]] std::uint64_t end() const { return start + bytes.size(); }
  };

  // The type bit of a sequence number that no record had.
  static constexpr std::uint8_t kNoType = 0xFF;

  void appendToAll(const TopicRecord& record, TopicTypes types);
  void dropUnneededBytes();
  [[nodiscard]] std::uint64_t firstHeld() const;
  [[nodiscard]] std::uint64_t lastSeen(std::string_view resumeAfter) const;
  [[nodiscard]] std::uint64_t missedOf(TopicTypes types, std::uint64_t seen) const;
  [[nodiscard]] std::uint64_t replayStart(EventFraming framing, std::uint64_t seen) const;
  [[nodiscard]] SharedBytes& shared(EventFraming framing) { return shared_[static_cast<std::size_t>(framing)]; }
  [[nodiscard]] const SharedBytes& shared(EventFraming framing) const {
    return shared_[static_cast<std::size_t>(framing)];
  }

  EventFeed feed_;
  std::string stateName_;
  std::string stateData_;
  std::uint64_t lastSequence_ = 0;
  // The type bit of each record by sequence number, from 1, for what a resuming
  // subscriber missed: a byte per record.
  std::vector<std::uint8_t> typeOfSequence_;
  boost::circular_buffer<HeldRecord> held_;
  std::array<SharedBytes, std::size(kEventFramings)> shared_;
};

}  // namespace brantholm
