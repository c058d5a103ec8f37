#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/block_layout.h"
#include "capture/event_fields.h"
#include "capture/event_log.h"
#include "capture/game_state.h"
#include "platform/telemetry_view.h"

namespace brantholm {

// Whether a publisher of this revision toggles an event's flag once per event instead of
// raising it for the length of one event: revisions from 11 on do. Larger values than
// any real revision are taken for a block of other bytes, which gets the pulse reading.
constexpr bool isFlippingRevision(std::uint32_t revision) { return revision >= 11 && revision <= 255; }

using DetectionClock = std::chrono::steady_clock;

// How long the timestamp of a live, unpaused game may stand still before the game is
// taken for hung (stopped).
inline constexpr std::chrono::seconds kStandstillLimit{5};

// What event detection remembers between two polls of one block: the publisher's session
// it follows, and the flags of that session's last poll.
struct EventDetector {
  bool live = false;                 // the session's flags were taken in at an earlier poll
  bool paused = false;               // the game said it was paused at the previous poll
  std::uint32_t revision = 0;        // the publisher's, 0 while unwritten
  std::uint32_t game = 0;            // the block's game field, 0 while unwritten
  std::uint64_t timestamp = 0;       // the publisher's, at the previous poll
  std::bitset<kEventTypes> latches;  // in block order: the flags up at the last live poll, less those seen down since
  // Whether the session's timestamp has moved (older publishers never move it), and the
  // last poll that saw it move or the game paused.
  bool timestampMoved = false;
  DetectionClock::time_point stillSince{};

  bool operator==(const EventDetector&) const = default;
};

// What one reading of the block found.
struct [[nodiscard]] Detection {
  bool readWhole = false;             // false: the block was cut shorter; nothing was judged
  std::vector<GameplayEvent> events;  // those not seen before, in the order of EventType
  Game game = Game::unknown;          // the game the block names
  GameState state = GameState::stopped;
};

// Reads the block once and tells which events it signals that were not seen before, and
// what the game does. Revisions from 11 on toggle a flag per event and older ones raise
// it for the event's length; a publisher may mark the block live before it writes its
// revision, which is then taken when it appears. A publisher's session starts when its
// telemetry turns live, when its timestamp goes back, when its revision or game changes
// once written, and with a block just opened (a new detector). A toggled flag at a
// session's start is taken as it stands, never as an event: it tells of events from
// before anyone looked or of an earlier session. A raised flag is an event in progress:
// one the detector has not seen up yet is an event, at the session's start too, and one
// it saw up before a spell not live or a new session is the same event, not another. In
// toggle mode a flag toggled twice between two polls reads unchanged: that pair of events
// is not seen. A read that is not whole, or a block cut shorter by the time a change is
// judged, leaves `detector` as it was. A live, unpaused game whose timestamp has moved in
// this session and has stood still for kStandstillLimit at `now` is stopped (hung), which
// changes nothing in what is detected.
Detection detectEvents(const TelemetryView& view, EventDetector& detector,
                       DetectionClock::time_point now = DetectionClock::now());

// The detector for the block opened after `closed`: a new session, which remembers only
// the flags seen up, so that a pulse still up when a block is opened again is not taken
// for another event. The first block the service opens has a new detector.
[[nodiscard]] EventDetector detectorForNextBlock(const EventDetector& closed);

// "[velkor] multa: offence=... amount=..."
std::string fineConsoleLine(const GameplayEvent& fine);

// One poll of the monitor: tells `log` of a change of the game or its state, records the
// newly signalled events in it, then reports each fine on the console. False when the
// block could not be read whole.
[[nodiscard]] bool poll(const TelemetryView& view, EventDetector& detector, EventLog& log,
                        DetectionClock::time_point now = DetectionClock::now());

}  // namespace brantholm
