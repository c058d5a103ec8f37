#include "tools/telemetry_sim_block.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "capture/little_endian.h"
#include "capture/telemetry_block.h"

namespace brantholm {

void writeBytes(PublishedBlock& block, std::size_t offset, std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), block.base + offset);
}

void writeRevision(PublishedBlock& block, std::uint32_t revision) {
  toLittleEndian(revision, block.base + block::kPluginRevision);
}

std::uint32_t readRevision(const PublishedBlock& block) {
  return fromLittleEndian<std::uint32_t>([&](std::size_t i) { return block.base[block::kPluginRevision + i]; });
}

namespace {

void writeText(PublishedBlock& block, std::size_t offset, std::size_t width, std::string_view text) {
  std::uint8_t* field = block.base + offset;
  std::fill_n(field, width, 0);
  std::copy(text.begin(), text.end(), field);
}

}  // namespace

void writeOffence(PublishedBlock& block, std::string_view offence) {
  writeText(block, block::kFineOffence, block::kFineOffenceWidth, offence);
}

void writeGame(PublishedBlock& block, std::uint32_t game) { toLittleEndian(game, block.base + block::kGame); }

void writeAmount(PublishedBlock& block, EventType type, std::int64_t amount) {
  toLittleEndian(static_cast<std::uint64_t>(amount), block.base + block::amountOf(type));
}

void writeRoute(PublishedBlock& block, std::size_t offset, const TransportRoute& route) {
  const std::string_view texts[] = {route.from, route.to, route.fromId, route.toId};
  for (const std::string_view text : texts) {
    writeText(block, offset, block::kRouteTextWidth, text);
    offset += block::kRouteTextWidth;
  }
}

void writeDelivery(PublishedBlock& block, const DeliveryDetails& delivery) {
  toLittleEndian(static_cast<std::uint32_t>(delivery.earnedXp), block.base + block::kDeliveryEarnedXp);
  toLittleEndian(std::bit_cast<std::uint32_t>(delivery.cargoDamage), block.base + block::kDeliveryCargoDamage);
  toLittleEndian(std::bit_cast<std::uint32_t>(delivery.distanceKm), block.base + block::kDeliveryDistanceKm);
  toLittleEndian(delivery.deliveryMinutes, block.base + block::kDeliveryMinutes);
  block.base[block::kDeliveryAutoParked] = delivery.autoParked ? 1 : 0;
  block.base[block::kDeliveryAutoLoaded] = delivery.autoLoaded ? 1 : 0;
}

void writeFlag(PublishedBlock& block, std::size_t offset, bool raised) {
  // Release: a reader that sees the flag sees everything written before it.
  std::atomic_ref<std::uint8_t>(block.base[offset]).store(raised ? 1 : 0, std::memory_order_release);
}

bool readFlag(const PublishedBlock& block, std::size_t offset) { return block.base[offset] != 0; }

}  // namespace brantholm
