#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "capture/gameplay_event.h"
#include "platform/published_block.h"

namespace brantholm {

// Writes of the simulated publisher. The service reads the block from another process at
// any moment, so a flag is stored only after the fields it announces.

void writeBytes(PublishedBlock& block, std::size_t offset, std::span<const std::uint8_t> bytes);
void writeRevision(PublishedBlock& block, std::uint32_t revision);
std::uint32_t readRevision(const PublishedBlock& block);

// The offence of the next fine: up to 32 bytes, zero-padded.
void writeOffence(PublishedBlock& block, std::string_view offence);

void writeGame(PublishedBlock& block, std::uint32_t game);
void writeAmount(PublishedBlock& block, EventType type, std::int64_t amount);
// A ferry's or a train's route, at `offset`: four texts of up to 64 bytes, zero-padded.
void writeRoute(PublishedBlock& block, std::size_t offset, const TransportRoute& route);
void writeDelivery(PublishedBlock& block, const DeliveryDetails& delivery);

void writeFlag(PublishedBlock& block, std::size_t offset, bool raised);
bool readFlag(const PublishedBlock& block, std::size_t offset);

}  // namespace brantholm
