#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace brantholm {

// The block's multi-byte fields are little-endian and need not be aligned, so they are
// taken and stored one byte at a time, whatever the host's byte order.

// The value whose byte `i` (least significant first) is `byteAt(i)`.
template <std::unsigned_integral Unsigned, typename ByteAt>
constexpr Unsigned fromLittleEndian(ByteAt byteAt) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) value |= static_cast<Unsigned>(byteAt(i)) << (8 * i);
  return value;
}

// Stores `value` at `bytes`, least significant byte first.
template <std::unsigned_integral Unsigned>
constexpr void toLittleEndian(Unsigned value, std::uint8_t* bytes) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace brantholm
