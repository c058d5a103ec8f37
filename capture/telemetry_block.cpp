#include "capture/telemetry_block.h"

#include <array>

#include "capture/little_endian.h"
#include "platform/console.h"
#include "text/console_quote.h"

namespace brantholm {
namespace {

using EventSet = std::bitset<kEventTypes>;  // in block order

// The revision and the game, in one read: [revision, 8 bytes, game].
constexpr std::size_t kPublisherFieldsSize = block::kGame + sizeof(std::uint32_t) - block::kPluginRevision;

// Read when the mode is in doubt; nothing when the fields could not be read whole.
std::optional<Game> settleMode(const TelemetryView& view, EventDetector& detector) {
  std::array<std::uint8_t, kPublisherFieldsSize> fields{};
  if (!readView(view, block::kPluginRevision, fields)) return std::nullopt;
  const auto at = [&](std::size_t offset) {
    return fromLittleEndian<std::uint32_t>([&](std::size_t i) { return fields[offset - block::kPluginRevision + i]; });
  };
  const std::uint32_t revision = at(block::kPluginRevision);
  detector.revisionKnown = revision != 0;
  detector.flipMode = isFlippingRevision(revision);
  return gameOf(at(block::kGame));
}

EventSet setOf(const std::array<std::uint8_t, kEventTypes>& flags) {
  EventSet set;
  for (std::size_t slot = 0; slot < kEventTypes; ++slot) set[slot] = flags[slot] != 0;
  return set;
}

// Takes in the flags of a live block; tells which signal a new event. False when the
// mode was in doubt and its fields could not be read whole.
bool takeInFlags(const TelemetryView& view, EventSet flags, EventDetector& detector, EventSet& signalled,
                 std::optional<Game>& game) {
  const bool justActivated = !detector.blockActive;
  detector.blockActive = true;
  const bool modeInDoubt = justActivated || (!detector.revisionKnown && flags != detector.latches);
  if (modeInDoubt && !(game = settleMode(view, detector))) return false;
  // A flipping publisher's flags already say something at activation, but about events
  // that came before we looked: remember them, report only later changes.
  if (detector.flipMode) {
    signalled = justActivated ? EventSet{} : flags ^ detector.latches;
  } else {
    signalled = flags & ~detector.latches;
  }
  detector.latches = flags;
  return true;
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

Detection detectEvents(const TelemetryView& view, EventDetector& detector) {
  std::uint8_t active = 0;
  std::array<std::uint8_t, kEventTypes> flags{};
  if (!readView(view, block::kTelemetryActive, {&active, 1}) || !readView(view, block::kEventFlags, flags)) return {};
  EventDetector next;  // an inactive block starts over
  Detection detection;
  if (active != 0) {
    next = detector;
    EventSet signalled;
    if (!takeInFlags(view, setOf(flags), next, signalled, detection.game)) return {};
    if (signalled.any() && !readSignalled(view, signalled, detection.events)) return {};
  }
  // What changes is judged from a block still whole after it was read; a poll that finds
  // nothing new asks nothing more.
  if ((next != detector || !detection.events.empty()) && !isStillWhole(view)) return {};
  detector = next;
  detection.readWhole = true;
  return detection;
}

std::string fineConsoleLine(const GameplayEvent& fine) {
  std::string line = "[velkor] multa: offence=";
  appendConsoleQuoted(line, fine.offence);
  line += " amount=";
  line += std::to_string(fine.amount);
  return line;
}

bool poll(const TelemetryView& view, EventDetector& detector, EventLog& log) {
  Detection detection = detectEvents(view, detector);
  if (detection.game && *detection.game != log.game()) log.setConnected(true, *detection.game);
  for (GameplayEvent& event : detection.events) record(std::move(event), log);
  return detection.readWhole;
}

}  // namespace brantholm
