#include "service/server/connection_table.h"

#include <algorithm>

namespace brantholm {
namespace {

// Descriptors kept free, of those free at start-up, besides connections: the event
// loop's own, the listening socket, the telemetry block and its checks, the one a new
// connection takes before another is closed to make room, and some to spare.
constexpr std::uint64_t kReservedDescriptors = 24;
// At about 13 kB each, 4096 connections hold some 50 MiB at most.
constexpr std::uint64_t kMostConnections = 4096;

std::size_t indexOf(ConnectionPhase phase) { return static_cast<std::size_t>(phase); }

// How long a connection of a phase may go without progress, and how long it may stay
// in the phase at all; nothing: without bound.
struct PhaseDeadlines {
  std::optional<ConnectionClock::duration> sinceProgress;
  std::optional<ConnectionClock::duration> sincePhaseStart;
};

PhaseDeadlines deadlinesOf(ConnectionPhase phase, const ConnectionDeadlines& deadlines) {
  switch (phase) {
    case ConnectionPhase::idle: return {deadlines.idle, std::nullopt};
    case ConnectionPhase::reading: return {std::nullopt, deadlines.request};
    case ConnectionPhase::writing: return {deadlines.write, std::nullopt};
    case ConnectionPhase::streaming: return {};
    case ConnectionPhase::lingering: return {deadlines.lingerQuiet, deadlines.lingerWhole};
  }
  return {};
}

}  // namespace

std::size_t connectionCapFor(std::optional<std::uint64_t> freeDescriptors) {
  if (!freeDescriptors) return kMostConnections;
  if (*freeDescriptors <= kReservedDescriptors) return kLeastConnectionCap;
  return static_cast<std::size_t>(std::min(*freeDescriptors - kReservedDescriptors, kMostConnections));
}

ConnectionTable::ConnectionTable(std::size_t cap, ConnectionDeadlines deadlines)
    : cap_(std::max(cap, kLeastConnectionCap)), deadlines_(deadlines) {}

ConnectionTable::~ConnectionTable() {
  for (ByProgress& list : byProgress_) list.clear();
  for (ByPhaseStart& list : byPhaseStart_) list.clear();
}

void ConnectionTable::add(Entry& entry, ConnectionPhase phase, TimePoint now) {
  enter(entry, phase, now);
  ++size_;
}

void ConnectionTable::progressed(Entry& entry, ConnectionPhase phase, TimePoint now) {
  if (phase != entry.phase_) {
    leave(entry);
    return enter(entry, phase, now);
  }
  ByProgress& list = byProgress_[indexOf(phase)];
  list.erase(list.iterator_to(entry));
  list.push_back(entry);
  entry.progressed_ = now;
}

void ConnectionTable::remove(Entry& entry) {
  leave(entry);
  --size_;
}

void ConnectionTable::enter(Entry& entry, ConnectionPhase phase, TimePoint now) {
  entry.phase_ = phase;
  entry.progressed_ = now;
  entry.phaseStarted_ = now;
  byProgress_[indexOf(phase)].push_back(entry);
  byPhaseStart_[indexOf(phase)].push_back(entry);
}

void ConnectionTable::leave(Entry& entry) {
  ByProgress& byProgress = byProgress_[indexOf(entry.phase_)];
  ByPhaseStart& byPhaseStart = byPhaseStart_[indexOf(entry.phase_)];
  byProgress.erase(byProgress.iterator_to(entry));
  byPhaseStart.erase(byPhaseStart.iterator_to(entry));
}

ConnectionTable::Entry* ConnectionTable::evictionChoice() {
  for (const ConnectionPhase phase : kEvictionOrder) {
    ByProgress& list = byProgress_[indexOf(phase)];
    if (!list.empty()) return &list.front();
  }
  return nullptr;
}

std::optional<ConnectionTable::Due> ConnectionTable::firstDue(ConnectionPhase phase) const {
  const PhaseDeadlines deadlines = deadlinesOf(phase, deadlines_);
  std::optional<Due> first;
  const ByProgress& byProgress = byProgress_[indexOf(phase)];
  if (deadlines.sinceProgress && !byProgress.empty()) {
    Entry& entry = const_cast<Entry&>(byProgress.front());
    first = Due{entry.progressed_ + *deadlines.sinceProgress, &entry};
  }
  const ByPhaseStart& byPhaseStart = byPhaseStart_[indexOf(phase)];
  if (deadlines.sincePhaseStart && !byPhaseStart.empty()) {
    Entry& entry = const_cast<Entry&>(byPhaseStart.front());
    const TimePoint at = entry.phaseStarted_ + *deadlines.sincePhaseStart;
    if (!first || at < first->at) first = Due{at, &entry};
  }
  return first;
}

std::optional<ConnectionTable::TimePoint> ConnectionTable::nextDeadline() const {
  std::optional<TimePoint> next;
  for (const ConnectionPhase phase : kEvictionOrder) {
    const std::optional<Due> due = firstDue(phase);
    if (due && (!next || due->at < *next)) next = due->at;
  }
  return next;
}

ConnectionTable::Entry* ConnectionTable::expired(TimePoint now) {
  for (const ConnectionPhase phase : kEvictionOrder) {
    const std::optional<Due> due = firstDue(phase);
    if (due && due->at <= now) return due->entry;
  }
  return nullptr;
}

}  // namespace brantholm
