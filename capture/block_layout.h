#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/event_kinds.h"
#include "platform/telemetry_view.h"

namespace brantholm {

// The fields of the telemetry block that the service reads; every other byte is ignored.
// Multi-byte values are little-endian.
namespace block {
inline constexpr std::size_t kSize = kTelemetryViewSize;
inline constexpr std::size_t kTelemetryActive = 0;  // 1 byte, non-zero while live
inline constexpr std::size_t kPaused = 4;           // 1 byte, non-zero while the game is paused
inline constexpr std::size_t kTimestamp = 8;        // uint64, advanced by the publisher while it runs
inline constexpr std::size_t kPluginRevision = 40;  // uint32, the publisher's revision
inline constexpr std::size_t kGame = 52;            // uint32: 1 for ETS2, 2 for ATS

// Each event has a flag byte and an int64 amount, kEventTypes of each side by side, in
// the order of the kinds' block slots.
inline constexpr std::size_t kEventFlags = 4302;
inline constexpr std::size_t kEventAmounts = 4200;

constexpr std::size_t blockSlotOf(EventType type) { return kindOf(type).blockSlot; }
constexpr std::size_t flagOf(EventType type) { return kEventFlags + blockSlotOf(type); }
constexpr std::size_t amountOf(EventType type) { return kEventAmounts + sizeof(std::int64_t) * blockSlotOf(type); }

inline constexpr std::size_t kFineOffence = 3436;  // text up to the first zero
inline constexpr std::size_t kFineOffenceWidth = 32;
inline constexpr std::size_t kFineAmount = amountOf(EventType::fine);
inline constexpr std::size_t kFineFlag = flagOf(EventType::fine);

// A ferry's or a train's route: source name, target name, source id, target id, each a
// text up to the first zero.
inline constexpr std::size_t kFerryRoute = 3468;
inline constexpr std::size_t kTrainRoute = 3724;
inline constexpr std::size_t kRouteTextWidth = 64;

inline constexpr std::size_t kDeliveryMinutes = 440;       // uint32, game time taken
inline constexpr std::size_t kDeliveryEarnedXp = 640;      // int32
inline constexpr std::size_t kDeliveryCargoDamage = 1456;  // float, 0.0 to 1.0
inline constexpr std::size_t kDeliveryDistanceKm = 1460;   // float
inline constexpr std::size_t kDeliveryAutoParked = 1613;   // 1 byte
inline constexpr std::size_t kDeliveryAutoLoaded = 1614;   // 1 byte

static_assert(kFineAmount == 4216 && kFineFlag == 4304);
static_assert(kEventAmounts + sizeof(std::int64_t) * kEventTypes <= kEventFlags, "the amounts end before the flags");
}  // namespace block

}  // namespace brantholm
