#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/circular_buffer.hpp>

#include <functional>

#include "capture/logged_event.h"
#include "service/events/event_bytes.h"

namespace brantholm {

// How far behind the live stream a subscriber may fall, in bytes not yet sent to it,
// before its connection is closed: it resumes from its last event when it returns.
inline constexpr std::size_t kSubscriberBacklog = 256 * 1024;
// How many of this run's fines are kept for subscribers that resume.
inline constexpr std::size_t kHeldFines = 1000;

// A subscriber's place in the stream: how much of its framing's shared bytes it has
// been given.
struct StreamCursor {
  EventFraming framing;
  std::uint64_t offset;
};

// Where the stream's events come from: another thread, which wakes the stream's thread
// when events start waiting and hands them over when asked.
struct EventFeed {
  // Sets what wakes the stream's thread; nullptr: nothing does any more.
  std::function<void(std::function<void()>)> setWakeUp;
  // Replaces the vector's contents with the events waiting, oldest first.
  std::function<void(std::vector<LoggedEvent>&)> takeEvents;
  bool connected = false;  // whether the telemetry block is open now
};

// The live event stream on the HTTP thread: takes the feed's events, renders each
// once per framing into bytes that every subscriber of that framing is given from, and
// keeps this run's last fines for subscribers that resume. Fine ids are the run's token,
// drawn at start, a dash and the fine's number in the run, so that an id of an earlier
// run is told apart.
class EventStream {
 public:
  explicit EventStream(EventFeed feed);

  // Sets what wakes the stream's thread when events start waiting; nullptr: nothing.
  void setWakeUp(std::function<void()> wake) { feed_.setWakeUp(std::move(wake)); }
  // Takes what the feed has for the stream.
  void pull();

  // Appends a new subscriber's first events: the current health, then, when it resumes
  // after `lastEventId`, a gap event if fines it has not seen are no longer held, and
  // the held fines after that one. Returns its place at the live end.
  [[nodiscard]] StreamCursor subscribe(EventFraming framing, std::optional<std::string_view> lastEventId,
                                       std::string& out) const;

  // How many bytes of the live stream the subscriber at `cursor` has not been given.
  [[nodiscard]] std::uint64_t backlog(const StreamCursor& cursor) const;
  // The next of those bytes, whole events of them, as many as `most` bytes hold but at
  // least one; only while the backlog is within `kSubscriberBacklog`. Whole events let
  // a subscriber's connection put frames of its own between them.
  [[nodiscard]] std::string_view nextEvents(const StreamCursor& cursor, std::size_t most) const;

  [[nodiscard]] std::string_view runToken() const { return runToken_; }

 private:
  struct HeldFine {
    std::uint64_t number;
    FineEvent fine;
  };

  // The bytes of every event so far in one framing, of which the oldest are dropped
  // once no subscriber within its backlog can still need them.
  struct SharedBytes {
    std::string bytes;
    std::uint64_t start = 0;                 // the offset of `bytes[0]` in the stream
    std::deque<std::uint64_t> eventEnds;     // the offset after each event in `bytes`
    [[nodiscard]] std::uint64_t end() const { return start + bytes.size(); }
  };

  void addFine(std::uint64_t number, FineEvent fine);
  void addHealth(bool connected);
  void appendToAll(std::string_view name, std::string_view id, std::string_view json);
  void appendFine(std::string& out, EventFraming framing, const HeldFine& held) const;
  [[nodiscard]] std::uint64_t lastSeenNumber(std::string_view lastEventId) const;
  [[nodiscard]] SharedBytes& shared(EventFraming framing) { return shared_[static_cast<std::size_t>(framing)]; }
  [[nodiscard]] const SharedBytes& shared(EventFraming framing) const {
    return shared_[static_cast<std::size_t>(framing)];
  }

  EventFeed feed_;
  std::string runToken_;
  bool connected_;
  std::uint64_t finesSeen_ = 0;
  boost::circular_buffer<HeldFine> held_;
  std::array<SharedBytes, std::size(kEventFramings)> shared_;
  std::vector<LoggedEvent> incoming_;
  std::string scratch_;
  std::string scratchId_;
};

}  // namespace brantholm
