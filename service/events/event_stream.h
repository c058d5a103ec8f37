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

#include "capture/logged_event.h"
#include "service/events/event_bytes.h"
#include "service/events/event_types.h"
#include "service/http/reply.h"

namespace brantholm {

// How far behind the live stream a subscriber may fall, in bytes not yet sent to it,
// before its connection is closed: it resumes from its last event when it returns.
inline constexpr std::size_t kSubscriberBacklog = 256 * 1024;
// How many of this run's gameplay events are kept for subscribers that resume.
inline constexpr std::size_t kHeldEvents = 1000;

// A subscriber's place in the stream: how much of its framing's shared bytes it has
// been given, and which gameplay events it is given of them. Before `liveFrom` lie the
// held events it resumes after, which it is given from the same bytes as the live ones.
struct StreamCursor {
  EventFraming framing;
  std::uint64_t offset;
  std::uint64_t liveFrom;
  EventTypeSet types;
};

// Where the stream's events come from: another thread, which wakes the stream's thread
// when events start waiting and hands them over when asked.
struct EventFeed {
  // Sets what wakes the stream's thread; nullptr: nothing does any more.
  std::function<void(std::function<void()>)> setWakeUp;
  // Replaces the vector's contents with the events waiting, oldest first.
  std::function<void(std::vector<LoggedEvent>&)> takeEvents;
  Health health;  // the game's, now
};

// The live event stream on the HTTP thread: takes the feed's events, renders each
// once per framing into bytes that every subscriber of that framing is given from, and
// keeps those bytes for this run's last gameplay events, for subscribers that resume.
// Event ids are the run's token, drawn at start, a dash and the event's number in the
// run, so that an id of an earlier run is told apart.
class EventStream {
 public:
  explicit EventStream(EventFeed feed);

  // Sets what wakes the stream's thread when events start waiting; nullptr: nothing.
  void setWakeUp(std::function<void()> wake) { feed_.setWakeUp(std::move(wake)); }
  // Takes what the feed has for the stream.
  void pull();

  // Appends a new subscriber of `types` its first events: the current health and, when
  // it resumes after `lastEventId`, a gap event if events of those types that it has not
  // seen are no longer held. Returns its place: at the held events after that one, or
  // else at the live end.
  [[nodiscard]] StreamCursor subscribe(EventFraming framing, EventTypeSet types,
                                       std::optional<std::string_view> lastEventId, std::string& out) const;

  // The same for a subscription that a stream route's reply carries, whose kinds are
  // a set of event types.
  [[nodiscard]] StreamCursor subscribe(EventFraming framing, const Subscription& subscription, std::string& out) const {
    return subscribe(framing, static_cast<EventTypeSet>(subscription.kinds), subscription.resumeAfter, out);
  }

  // How many bytes of the live stream the subscriber at `cursor` has not been given.
  [[nodiscard]] std::uint64_t backlog(const StreamCursor& cursor) const;
  // Whether the subscriber at `cursor`, owed `owedBesides` bytes of its own, is too far
  // behind to be kept: its connection is closed, and it resumes when it returns.
  [[nodiscard]] bool fallenBehind(const StreamCursor& cursor, std::size_t owedBesides) const;
  // Appends the subscriber's next events, whole, as many as `most` bytes hold but at
  // least one, and moves its cursor past them; only while it has not fallen behind.
  // Whole events let a subscriber's connection put frames of its own between them.
  void appendNextEvents(StreamCursor& cursor, std::string& out, std::size_t most) const;

  [[nodiscard]] std::string_view runToken() const { return runToken_; }

 private:
  // Where a held event's bytes start in each framing.
  struct HeldEvent {
    std::uint64_t number;
    std::array<std::uint64_t, std::size(kEventFramings)> starts;
  };

  struct EventEnd {
    std::uint64_t end;   // the offset after the event
    EventTypeSet types;  // a gameplay event's type, which a subscriber may not want; none for the health
  };

  // The bytes of every event so far in one framing, of which the oldest are dropped
  // once neither a held event nor a subscriber within its backlog can still need them.
  struct SharedBytes {
    std::string bytes;
    std::uint64_t start = 0;         // the offset of `bytes[0]` in the stream
    std::deque<EventEnd> eventEnds;  // of the events in `bytes`
    [[nodiscard]] std::uint64_t end() const { return start + bytes.size(); }
  };

  void addGameplay(const LoggedEvent& event);
  void addHealth(const Health& health);
  void appendToAll(std::string_view name, std::string_view id, std::string_view json, EventTypeSet types);
  void dropUnneededBytes();
  [[nodiscard]] std::uint64_t firstHeld() const;
  [[nodiscard]] std::uint64_t missedOf(EventTypeSet types, std::uint64_t seen) const;
  [[nodiscard]] std::uint64_t replayStart(EventFraming framing, std::uint64_t seen) const;
  [[nodiscard]] std::uint64_t lastSeenNumber(std::string_view lastEventId) const;
  [[nodiscard]] SharedBytes& shared(EventFraming framing) { return shared_[static_cast<std::size_t>(framing)]; }
  [[nodiscard]] const SharedBytes& shared(EventFraming framing) const {
    return shared_[static_cast<std::size_t>(framing)];
  }

  EventFeed feed_;
  std::string runToken_;
  Health health_;
  std::uint64_t eventsSeen_ = 0;
  // The type of each of the run's events by number, from 1, for what a resuming
  // subscriber missed: a byte per event.
  std::vector<EventTypeSet> typesSeen_;
  boost::circular_buffer<HeldEvent> held_;
  std::array<SharedBytes, std::size(kEventFramings)> shared_;
  std::vector<LoggedEvent> incoming_;
  std::string scratch_;
  std::string scratchId_;
};

}  // namespace brantholm
