#include "capture/telemetry_block.h"

#include <algorithm>
#include <array>

#include "capture/little_endian.h"
#include "text/console_quote.h"
#include "platform/console.h"

namespace brantholm {
namespace {

constexpr std::size_t kFineFieldsSize = block::kFineAmount + sizeof(std::uint64_t) - block::kFineOffence;

template <std::unsigned_integral Unsigned>
Unsigned littleEndianAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return fromLittleEndian<Unsigned>([=](std::size_t i) { return bytes[offset + i]; });
}

// Read after the flag that announced the fine, the fields show what was stored before it.
std::optional<FineEvent> readFine(const TelemetryView& view) {
  std::array<std::uint8_t, kFineFieldsSize> fields{};
  if (!readView(view, block::kFineOffence, fields)) return std::nullopt;
  return FineEvent{
      .Offence = textOf(std::span(fields).first(block::kFineOffenceWidth)),
      .Amount = static_cast<std::int64_t>(littleEndianAt<std::uint64_t>(fields, block::kFineAmount - block::kFineOffence)),
  };
}

// False when the revision could not be read whole.
bool settleMode(const TelemetryView& view, FineDetector& detector) {
  std::array<std::uint8_t, sizeof(std::uint32_t)> bytes{};
  if (!readView(view, block::kPluginRevision, bytes)) return false;
  const auto revision = littleEndianAt<std::uint32_t>(bytes, 0);
  detector.revisionKnown = revision != 0;
  detector.flipMode = isFlippingRevision(revision);
  return true;
}

// Takes in the flag of a live block; true when it signals a new fine. Nothing when the
// revision it needed could not be read whole.
std::optional<bool> takeInFlag(const TelemetryView& view, bool flag, FineDetector& detector) {
  const bool justActivated = !detector.blockActive;
  detector.blockActive = true;
  const bool modeInDoubt = justActivated || (!detector.revisionKnown && flag != detector.fineLatch);
  if (modeInDoubt && !settleMode(view, detector)) return std::nullopt;
  // A flipping publisher's flag already says something at activation, but about a fine
  // that came before we looked: remember it, report only later changes.
  const bool isNewFine = detector.flipMode ? (flag != detector.fineLatch && !justActivated)
                                           : (flag && !detector.fineLatch);
  detector.fineLatch = flag;
  return isNewFine;
}

}  // namespace

std::string textOf(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

Detection detectFine(const TelemetryView& view, FineDetector& detector) {
  std::uint8_t active = 0;
  std::uint8_t flag = 0;
  if (!readView(view, block::kTelemetryActive, {&active, 1}) || !readView(view, block::kFineFlag, {&flag, 1})) return {};
  FineDetector next;  // an inactive block starts over
  std::optional<FineEvent> fine;
  if (active != 0) {
    next = detector;
    const std::optional<bool> isNewFine = takeInFlag(view, flag != 0, next);
    if (!isNewFine) return {};
    if (*isNewFine && !(fine = readFine(view))) return {};
  }
  // What changes is judged from a block still whole after it was read; a poll that finds
  // nothing new asks nothing more.
  if ((next != detector || fine) && !isStillWhole(view)) return {};
  detector = next;
  return {.readWhole = true, .fine = std::move(fine)};
}

std::string fineConsoleLine(const FineEvent& fine) {
  std::string line = "[velkor] multa: offence=";
  appendConsoleQuoted(line, fine.Offence);
  line += " amount=";
  line += std::to_string(fine.Amount);
  return line;
}

bool poll(const TelemetryView& view, FineDetector& detector, FineLog& log) {
  Detection detection = detectFine(view, detector);
  if (!detection.fine) return detection.readWhole;
  std::string line = fineConsoleLine(*detection.fine);
  log.record(std::move(*detection.fine));
  writeConsoleLine(line);
  return true;
}

}  // namespace brantholm
