#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/intrusive/list.hpp>

#include "service/server/connection_phase.h"

namespace brantholm {

using ConnectionClock = std::chrono::steady_clock;

// How long a connection may wait in each phase before it is closed.
struct ConnectionDeadlines {
  // A request must have come whole this long after its first byte.
  ConnectionClock::duration request = std::chrono::seconds(20);
  // A kept-alive connection with no request since its last answer.
  ConnectionClock::duration idle = std::chrono::seconds(75);
  // An answer of which the client has taken nothing for this long.
  ConnectionClock::duration write = std::chrono::seconds(60);
  // Lingering ends this long after the client's last byte, and this long after it began.
  ConnectionClock::duration lingerQuiet = std::chrono::seconds(5);
  ConnectionClock::duration lingerWhole = std::chrono::seconds(30);
};

// However few descriptors there are, a server holds one connection.
inline constexpr std::size_t kLeastConnectionCap = 1;
inline constexpr std::size_t kNoConnectionCap = std::numeric_limits<std::size_t>::max();

// How many connections to keep open at once in a process that may still open
// `freeDescriptors` descriptors (nothing: no such limit), so that opening the telemetry
// block and accepting a connection always find a descriptor free; never more than a
// fixed bound, which keeps the memory that clients can make the service hold small.
[[nodiscard]] std::size_t connectionCapFor(std::optional<std::uint64_t> freeDescriptors);

// The open connections of one server and the rules around them, apart from their
// sockets and from the clock: the loop reports each connection's phase and progress
// with the time, and asks whom to close, either to make room for a new connection or
// because a deadline has passed.
//
// No timer per connection: the connections of each phase are kept in the order of their
// last progress and in the order in which they entered the phase, so the fronts of
// these lists give the next deadline.
class ConnectionTable {
 public:
  using TimePoint = ConnectionClock::time_point;

  // What a connection carries to be held in the table.
  class Entry {
   public:
    [[nodiscard]] ConnectionPhase phase() const { return phase_; }

   private:
    friend class ConnectionTable;
    boost::intrusive::list_member_hook<> byProgress_;
    boost::intrusive::list_member_hook<> byPhaseStart_;
    ConnectionPhase phase_ = ConnectionPhase::idle;
    TimePoint progressed_;
    TimePoint phaseStarted_;
  };

  explicit ConnectionTable(std::size_t cap, ConnectionDeadlines deadlines = {});
  ~ConnectionTable();
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Takes in a connection just accepted.
  void add(Entry& entry, ConnectionPhase phase, TimePoint now);
  // The connection made progress at `now` (read or wrote a byte) and is in `phase`.
  void progressed(Entry& entry, ConnectionPhase phase, TimePoint now);
  void remove(Entry& entry);
  [[nodiscard]] bool contains(const Entry& entry) const { return entry.byProgress_.is_linked(); }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool full() const { return size_ >= cap_; }

  // The connection to close to make room for another: the least recently active one of
  // the first phase present in this order: lingering, reading a request, idle,
  // streaming, writing an answer. Nothing when the table is empty.
  [[nodiscard]] Entry* evictionChoice();
  // When the next connection's deadline passes, if any has one.
  [[nodiscard]] std::optional<TimePoint> nextDeadline() const;
  // A connection whose deadline has passed at `now`, if any.
  [[nodiscard]] Entry* expired(TimePoint now);

 private:
  using ByProgress = boost::intrusive::list<
      Entry, boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>, &Entry::byProgress_>>;
  using ByPhaseStart = boost::intrusive::list<
      Entry, boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>, &Entry::byPhaseStart_>>;

  // The deadline of the connection that comes first in the phase `phase`, and that connection.
  struct Due {
    TimePoint at;
    Entry* entry;
  };
  [[nodiscard]] std::optional<Due> firstDue(ConnectionPhase phase) const;
  void enter(Entry& entry, ConnectionPhase phase, TimePoint now);
  void leave(Entry& entry);

  std::size_t cap_;
  ConnectionDeadlines deadlines_;
  std::size_t size_ = 0;
  std::array<ByProgress, kConnectionPhases> byProgress_;
  std::array<ByPhaseStart, kConnectionPhases> byPhaseStart_;
};

}  // namespace brantholm
