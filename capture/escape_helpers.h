#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Pieces that the JSON and the console escaping of text share.
namespace brantholm {

// Which byte values are written as they are.
using PlainBytes = std::array<bool, 256>;

// How many bytes at the front of `bytes` are plain: they are copied as one run.
inline std::size_t countPlain(std::string_view bytes, const PlainBytes& plain) {
  std::size_t count = 0;
  while (count < bytes.size() && plain[static_cast<unsigned char>(bytes[count])]) ++count;
  return count;
}

// Appends the `digits` lowest hexadecimal digits of `value`, most significant first,
// in lower case.
inline void appendLowerHex(std::string& out, std::uint32_t value, int digits) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace brantholm
