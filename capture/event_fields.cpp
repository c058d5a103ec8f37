#include "capture/event_fields.h"

#include <algorithm>
#include <array>
#include <bit>

#include "capture/block_layout.h"
#include "capture/little_endian.h"

namespace brantholm {
namespace {

// Reads fields one after another; once one could not be read whole, the rest are read as
// zeros and the reader is no longer whole.
struct FieldReader {
  const TelemetryView& view;
  bool whole = true;

  template <std::size_t Width>
  std::array<std::uint8_t, Width> bytes(std::size_t offset) {
    std::array<std::uint8_t, Width> field{};
    whole = whole && readView(view, offset, field);
    return whole ? field : std::array<std::uint8_t, Width>{};
  }

  template <std::unsigned_integral Unsigned>
  Unsigned number(std::size_t offset) {
    const auto field = bytes<sizeof(Unsigned)>(offset);
    return fromLittleEndian<Unsigned>([&](std::size_t i) { return field[i]; });
  }

  std::int64_t amount(EventType type) {
    return static_cast<std::int64_t>(number<std::uint64_t>(block::amountOf(type)));
  }
  float real(std::size_t offset) { return std::bit_cast<float>(number<std::uint32_t>(offset)); }
  bool flag(std::size_t offset) { return bytes<1>(offset)[0] != 0; }

  TransportRoute route(std::size_t offset) {
    const auto texts = bytes<4 * block::kRouteTextWidth>(offset);
    const auto text = [&](std::size_t index) {
      return textOf(std::span(texts).subspan(index * block::kRouteTextWidth, block::kRouteTextWidth));
    };
    return {.from = text(0), .to = text(1), .fromId = text(2), .toId = text(3)};
  }

  DeliveryDetails delivery() {
    return {
        .earnedXp = static_cast<std::int32_t>(number<std::uint32_t>(block::kDeliveryEarnedXp)),
        .cargoDamage = real(block::kDeliveryCargoDamage),
        .distanceKm = real(block::kDeliveryDistanceKm),
        .deliveryMinutes = number<std::uint32_t>(block::kDeliveryMinutes),
        .autoParked = flag(block::kDeliveryAutoParked),
        .autoLoaded = flag(block::kDeliveryAutoLoaded),
    };
  }
};

void readOwnFields(FieldReader& reader, EventFields fields, GameplayEvent& event) {
  switch (fields) {
    case EventFields::amountAlone: return;
    case EventFields::offence:
      event.offence = textOf(reader.bytes<block::kFineOffenceWidth>(block::kFineOffence));
      return;
    case EventFields::ferryRoute: event.route = reader.route(block::kFerryRoute); return;
    case EventFields::trainRoute: event.route = reader.route(block::kTrainRoute); return;
    case EventFields::delivery: event.delivery = reader.delivery(); return;
  }
}

}  // namespace

std::string textOf(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::optional<GameplayEvent> readEvent(const TelemetryView& view, EventType type) {
  FieldReader reader{view};
  GameplayEvent event;
  event.type = type;
  event.game = gameOf(reader.number<std::uint32_t>(block::kGame));
  event.amount = reader.amount(type);
  readOwnFields(reader, kindOf(type).fields, event);
  if (!reader.whole) return std::nullopt;
  return event;
}

}  // namespace brantholm
