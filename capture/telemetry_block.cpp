#include "capture/telemetry_block.h"

#include <array>

#include "capture/little_endian.h"
#include "platform/console.h"
#include "text/console_quote.h"

namespace brantholm {
namespace {

using EventSet = std::bitset<kEventTypes>;  // in block order

// The session's fields, in one read from the start of the block: [active, 3 bytes, paused,
// 3 bytes, timestamp, ..., revision, 8 bytes, game].
constexpr std::size_t kSessionFieldsSize = block::kGame + sizeof(std::uint32_t);

struct SessionFields {
  bool active = false;
  bool paused = false;
  std::uint64_t timestamp = 0;
  std::uint32_t revision = 0;
  std::uint32_t game = 0;
};

SessionFields sessionOf(const std::array<std::uint8_t, kSessionFieldsSize>& fields) {
  const auto at = [&](std::size_t offset) { return [&fields, offset](std::size_t i) { return fields[offset + i]; }; };
  return {.active = fields[block::kTelemetryActive] != 0,
          .paused = fields[block::kPaused] != 0,
          .timestamp = fromLittleEndian<std::uint64_t>(at(block::kTimestamp)),
          .revision = fromLittleEndian<std::uint32_t>(at(block::kPluginRevision)),
          .game = fromLittleEndian<std::uint32_t>(at(block::kGame))};
}

EventSet setOf(const std::array<std::uint8_t, kEventTypes>& flags) {
  EventSet set;
  for (std::size_t slot = 0; slot < kEventTypes; ++slot) set[slot] = flags[slot] != 0;
  return set;
}

// A field that reads 0 was not written yet; once written, another value is another session.
bool rewritten(std::uint32_t before, std::uint32_t now) { return before != 0 && now != before; }

bool startsSession(const EventDetector& detector, const SessionFields& session) {
  return !detector.live || session.timestamp < detector.timestamp || rewritten(detector.revision, session.revision) ||
         rewritten(detector.game, session.game);
}

// Takes in the flags read with `session` at `now`; tells which signal a new event. A
// pulse is an event from the poll that first sees it up, whenever that is: at a block's
// first live poll too, since it is still under way. A flag seen up stays taken, across a
// spell not live and a new session, until a poll sees it down. A toggled flag tells
// nothing until a second reading within the session, so a session's first one is its
// baseline.
EventSet takeInFlags(const SessionFields& session, EventSet flags, EventDetector& detector,
                     DetectionClock::time_point now) {
  if (!session.active) {
    // The session may end here: the next live poll starts one.
    detector = {.latches = detector.latches & flags};
    return {};
  }
  const bool newSession = startsSession(detector, session);
  const bool moved = !newSession && session.timestamp != detector.timestamp;
  const EventSet before = detector.latches;
  // A paused game's clock stands still by right: its standstill counts from the end of the pause.
  const bool stillnessRestarts = newSession || moved || session.paused;
  detector = {.live = true,
              .paused = session.paused,
              .revision = session.revision,
              .game = session.game,
              .timestamp = session.timestamp,
              .latches = flags,
              .timestampMoved = !newSession && (detector.timestampMoved || moved),
              .stillSince = stillnessRestarts ? now : detector.stillSince};
  if (!isFlippingRevision(session.revision)) return flags & ~before;
  return newSession ? EventSet{} : flags ^ before;
}

// Whether `next` differs from `before` in what a read of a block being cut could have
// shown: anything but a timestamp that went on, and the time it was seen at.
bool judgedAnew(const EventDetector& next, const EventDetector& before) {
  EventDetector timestampAside = next;
  timestampAside.timestamp = before.timestamp;
  timestampAside.stillSince = before.stillSince;
  return timestampAside != before || next.timestamp < before.timestamp;
}

bool hung(const EventDetector& detector, DetectionClock::time_point now) {
  return detector.timestampMoved && now - detector.stillSince >= kStandstillLimit;
}

GameState stateOf(const EventDetector& detector, DetectionClock::time_point now) {
  if (!detector.live || hung(detector, now)) return GameState::stopped;
  return detector.paused ? GameState::paused : GameState::running;
}

// Read after the flags that announced them, the events' fields show what was stored before.
bool readSignalled(const TelemetryView& view, EventSet signalled, std::vector<GameplayEvent>& events) {
  for (const EventKind& kind : kEventKinds) {
    if (!signalled[kind.blockSlot]) continue;
    std::optional<GameplayEvent> event = readEvent(view, kind.type);
    if (!event) return false;
    events.push_back(std::move(*event));
  }
  return true;
}

void record(GameplayEvent event, EventLog& log) {
  if (event.type != EventType::fine) {
    log.record(std::move(event));
    return;
  }
  const std::string line = fineConsoleLine(event);
  log.record(std::move(event));
  writeConsoleLine(line);
}

}  // namespace

Detection detectEvents(const TelemetryView& view, EventDetector& detector, DetectionClock::time_point now) {
  std::array<std::uint8_t, kEventTypes> flags{};
  std::array<std::uint8_t, kSessionFieldsSize> fields{};
  // The session's fields after the flags: they are then at least as new as the flags, so
  // that flags laid out anew are read with the new session's fields.
  if (!readView(view, block::kEventFlags, flags) || !readView(view, 0, fields)) return {};
  const SessionFields session = sessionOf(fields);
  EventDetector next = detector;
  const EventSet signalled = takeInFlags(session, setOf(flags), next, now);
  Detection detection{.readWhole = false, .events = {}, .game = gameOf(session.game), .state = stateOf(next, now)};
  if (signalled.any() && !readSignalled(view, signalled, detection.events)) return {};
  // What changes is judged from a block still whole after it was read; a poll that finds
  // nothing new asks nothing more.
  if ((judgedAnew(next, detector) || !detection.events.empty()) && !isStillWhole(view)) return {};
  detector = next;
  detection.readWhole = true;
  return detection;
}

EventDetector detectorForNextBlock(const EventDetector& closed) { return {.latches = closed.latches}; }

std::string fineConsoleLine(const GameplayEvent& fine) {
  std::string line = "[velkor] multa: offence=";
  appendConsoleQuoted(line, fine.offence);
  line += " amount=";
  line += std::to_string(fine.amount);
  return line;
}

bool poll(const TelemetryView& view, EventDetector& detector, EventLog& log, DetectionClock::time_point now) {
  Detection detection = detectEvents(view, detector, now);
  if (!detection.readWhole) return false;
  if (detection.state != log.state() || detection.game != log.game()) {
    log.setHealth({.game = detection.game, .state = detection.state, .problem = std::nullopt});
  }
  for (GameplayEvent& event : detection.events) record(std::move(event), log);
  return true;
}

}  // namespace brantholm
