#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capture/fine_event.h"
#include "capture/fine_log.h"
#include "platform/telemetry_view.h"

namespace brantholm {

// The fields of the telemetry block that the service reads; every other byte is ignored.
// Multi-byte values are little-endian.
namespace block {
inline constexpr std::size_t kSize = kTelemetryViewSize;
inline constexpr std::size_t kTelemetryActive = 0;   // 1 byte, non-zero while live
inline constexpr std::size_t kPluginRevision = 40;   // uint32, the publisher's revision
inline constexpr std::size_t kFineOffence = 3436;    // 32 bytes, text up to the first zero
inline constexpr std::size_t kFineOffenceWidth = 32;
inline constexpr std::size_t kFineAmount = 4216;     // int64
inline constexpr std::size_t kFineFlag = 4304;       // 1 byte
}  // namespace block

// Whether a publisher of this revision toggles the fine flag once per fine instead of
// raising it for the length of one fine: revisions from 11 on do. Larger values than
// any real revision are taken for a block of other bytes, which gets the pulse reading.
constexpr bool isFlippingRevision(std::uint32_t revision) { return revision >= 11 && revision <= 255; }

// What fine detection remembers between two polls of one block.
struct FineDetector {
  bool blockActive = false;    // telemetryActive was non-zero at the previous poll
  bool revisionKnown = false;  // the revision read non-zero since the block turned live
  bool flipMode = false;       // the publisher toggles the flag per fine
  bool fineLatch = false;      // fineFlag was non-zero at the previous poll

  bool operator==(const FineDetector&) const = default;
};

// A text field's bytes up to the first zero byte, taken unchanged.
std::string textOf(std::span<const std::uint8_t> field);

// What one reading of the block found.
struct [[nodiscard]] Detection {
  bool readWhole = false;  // false: the block was cut shorter; nothing was judged
  std::optional<FineEvent> fine;  // a fine not seen before
};

// Reads the block once and tells whether it signals a fine not seen before. The flag's
// mode comes from the revision read when the block turns live; a publisher may mark the
// block live before it writes its revision, so while the revision reads 0 it is read
// again, after the flag, at each change of the flag. A read that is not whole, or a
// block cut shorter by the time a change is judged, leaves `detector` as it was.
Detection detectFine(const TelemetryView& view, FineDetector& detector);

// "[velkor] multa: offence=... amount=..."
std::string fineConsoleLine(const FineEvent& fine);

// One poll of the monitor: records a newly signalled fine in `log`, then reports it on
// the console. False when the block could not be read whole.
[[nodiscard]] bool poll(const TelemetryView& view, FineDetector& detector, FineLog& log);

}  // namespace brantholm
