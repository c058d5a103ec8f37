#pragma once

#include <cstddef>
#include <string>

namespace brantholm::testutil {

// Encodes `rune` in `width` bytes with UTF-8's bit layout, whether or not that is the
// shortest form or `rune` is a scalar value: tests build malformed input with it.
inline std::string encodeUtf8(char32_t rune, std::size_t width) {
  static constexpr unsigned char kLeadMarks[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  std::string bytes(width, '\0');
  for (std::size_t i = width - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (rune & 0x3F));
    rune >>= 6;
  }
  bytes[0] = static_cast<char>(kLeadMarks[width] | rune);
  return bytes;
}

// The shortest encoding, as every valid text uses.
inline std::string encodeUtf8(char32_t rune) {
  const std::size_t width = rune < 0x80 ? 1 : rune < 0x800 ? 2 : rune < 0x10000 ? 3 : 4;
  return encodeUtf8(rune, width);
}

}  // namespace brantholm::testutil
