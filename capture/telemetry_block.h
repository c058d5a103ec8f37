#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/block_layout.h"
#include "capture/event_fields.h"
#include "capture/event_log.h"
#include "platform/telemetry_view.h"

namespace brantholm {

// Whether a publisher of this revision toggles an event's flag once per event instead of
// raising it for the length of one event: revisions from 11 on do. Larger values than
// any real revision are taken for a block of other bytes, which gets the pulse reading.
constexpr bool isFlippingRevision(std::uint32_t revision) { return revision >= 11 && revision <= 255; }

// What event detection remembers between two polls of one block.
struct EventDetector {
  bool blockActive = false;          // telemetryActive was non-zero at the previous poll
  bool revisionKnown = false;        // the revision read non-zero since the block turned live
  bool flipMode = false;             // the publisher toggles a flag per event
  std::bitset<kEventTypes> latches;  // in block order: which flags were non-zero at the previous poll

  bool operator==(const EventDetector&) const = default;
};

// What one reading of the block found.
struct [[nodiscard]] Detection {
  bool readWhole = false;             // false: the block was cut shorter; nothing was judged
  std::vector<GameplayEvent> events;  // those not seen before, in the order of EventType
  std::optional<Game> game;           // read when the block turned live (or its revision was still unwritten)
};

// Reads the block once and tells which events it signals that were not seen before. The
// flags' mode comes from the revision read when the block turns live; a publisher may mark
// the block live before it writes its revision, so while the revision reads 0 it is read
// again, after the flags, at each change of a flag. In flip mode a flag toggled twice
// between two polls reads unchanged: that pair of events is not seen. A read that is not
// whole, or a block cut shorter by the time a change is judged, leaves `detector` as it was.
Detection detectEvents(const TelemetryView& view, EventDetector& detector);

// "[velkor] multa: offence=... amount=..."
std::string fineConsoleLine(const GameplayEvent& fine);

// One poll of the monitor: records the newly signalled events in `log`, then reports each
// fine on the console; tells `log` of a game other than the one it knows. False when the
// block could not be read whole.
[[nodiscard]] bool poll(const TelemetryView& view, EventDetector& detector, EventLog& log);

}  // namespace brantholm
