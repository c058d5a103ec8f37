#include "tools/telemetry_sim_block.h"

#include <algorithm>
#include <atomic>

#include "capture/telemetry_block.h"

namespace brantholm {
namespace {

void writeLittleEndian(PublishedBlock& block, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) block.base[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void writeBytes(PublishedBlock& block, std::size_t offset, std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), block.base + offset);
}

void writeRevision(PublishedBlock& block, std::uint32_t revision) {
  writeLittleEndian(block, block::kPluginRevision, revision, sizeof revision);
}

std::uint32_t readRevision(const PublishedBlock& block) {
  std::uint32_t revision = 0;
  for (std::size_t i = 0; i < sizeof revision; ++i) {
    revision |= static_cast<std::uint32_t>(block.base[block::kPluginRevision + i]) << (8 * i);
  }
  return revision;
}

void writeFineDetails(PublishedBlock& block, std::string_view offence, std::int64_t amount) {
  std::uint8_t* field = block.base + block::kFineOffence;
  std::fill_n(field, block::kFineOffenceWidth, 0);
  std::copy(offence.begin(), offence.end(), field);
  writeLittleEndian(block, block::kFineAmount, static_cast<std::uint64_t>(amount), sizeof amount);
}

void writeFlag(PublishedBlock& block, std::size_t offset, bool raised) {
  // Release: a reader that sees the flag sees everything written before it.
  std::atomic_ref<std::uint8_t>(block.base[offset]).store(raised ? 1 : 0, std::memory_order_release);
}

bool readFlag(const PublishedBlock& block, std::size_t offset) { return block.base[offset] != 0; }

}  // namespace brantholm
