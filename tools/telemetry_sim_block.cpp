#include "tools/telemetry_sim_block.h"

#include <algorithm>
#include <atomic>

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

void writeFineDetails(PublishedBlock& block, std::string_view offence, std::int64_t amount) {
  std::uint8_t* field = block.base + block::kFineOffence;
  std::fill_n(field, block::kFineOffenceWidth, 0);
  std::copy(offence.begin(), offence.end(), field);
  toLittleEndian(static_cast<std::uint64_t>(amount), block.base + block::kFineAmount);
}

void writeFlag(PublishedBlock& block, std::size_t offset, bool raised) {
  // Release: a reader that sees the flag sees everything written before it.
  std::atomic_ref<std::uint8_t>(block.base[offset]).store(raised ? 1 : 0, std::memory_order_release);
}

bool readFlag(const PublishedBlock& block, std::size_t offset) { return block.base[offset] != 0; }

}  // namespace brantholm
