#include "capture/telemetry_block.h"

#include <algorithm>

#include "capture/little_endian.h"
#include "text/console_quote.h"
#include "platform/console.h"

namespace brantholm {
namespace {

// The publisher writes the block from another process at any moment: every read goes to
// memory, and a field read after the flag that announced it shows what was stored
// before the flag. The view is read-only, which std::atomic_ref cannot take.
std::uint8_t readByte(const std::uint8_t* base, std::size_t offset) {
  return __atomic_load_n(base + offset, __ATOMIC_ACQUIRE);
}

template <std::unsigned_integral Unsigned>
Unsigned readLittleEndian(const std::uint8_t* base, std::size_t offset) {
  return fromLittleEndian<Unsigned>([=](std::size_t i) { return readByte(base, offset + i); });
}

FineEvent readFine(const std::uint8_t* telemetryView) {
  return FineEvent{
      .Offence = readString(telemetryView, block::kFineOffence, block::kFineOffenceWidth),
      .Amount = static_cast<std::int64_t>(readLittleEndian<std::uint64_t>(telemetryView, block::kFineAmount)),
  };
}

void settleMode(const std::uint8_t* telemetryView, FineDetector& detector) {
  const std::uint32_t revision = readLittleEndian<std::uint32_t>(telemetryView, block::kPluginRevision);
  detector.revisionKnown = revision != 0;
  detector.flipMode = isFlippingRevision(revision);
}

}  // namespace

std::string readString(const std::uint8_t* base, std::size_t offset, std::size_t width) {
  std::string text(width, '\0');
  for (std::size_t i = 0; i < width; ++i) {
    text[i] = static_cast<char>(readByte(base, offset + i));
  }
  text.resize(std::min(text.find('\0'), width));
  return text;
}

std::optional<FineEvent> detectFine(const std::uint8_t* telemetryView, FineDetector& detector) {
  if (readByte(telemetryView, block::kTelemetryActive) == 0) {
    detector = FineDetector{};
    return std::nullopt;
  }
  const bool justActivated = !detector.blockActive;
  detector.blockActive = true;
  const bool flag = readByte(telemetryView, block::kFineFlag) != 0;
  if (justActivated || (!detector.revisionKnown && flag != detector.fineLatch)) settleMode(telemetryView, detector);
  // A flipping publisher's flag already says something at activation, but about a fine
  // that came before we looked: remember it, report only later changes.
  const bool isNewFine = detector.flipMode ? (flag != detector.fineLatch && !justActivated)
                                           : (flag && !detector.fineLatch);
  detector.fineLatch = flag;
  if (!isNewFine) return std::nullopt;
  return readFine(telemetryView);
}

std::string fineConsoleLine(const FineEvent& fine) {
  std::string line = "[velkor] multa: offence=";
  appendConsoleQuoted(line, fine.Offence);
  line += " amount=";
  line += std::to_string(fine.Amount);
  return line;
}

void poll(const std::uint8_t* telemetryView, FineDetector& detector, FineLog& log) {
  std::optional<FineEvent> fine = detectFine(telemetryView, detector);
  if (!fine) return;
  std::string line = fineConsoleLine(*fine);
  log.record(std::move(*fine));
  writeConsoleLine(line);
}

}  // namespace brantholm
