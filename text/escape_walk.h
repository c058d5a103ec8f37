#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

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

// Appends `bytes` between double quotes: runs of plain bytes as they are, any other
// ASCII byte through `escapeAscii(out, byte)`, and each multi-byte sequence or stray
// byte through `writeSequence(out, sequenceBytes, decoded)`.
template <typename EscapeAscii, typename WriteSequence>
void appendQuoted(std::string& out, std::string_view bytes, const PlainBytes& plain, EscapeAscii escapeAscii,
                  WriteSequence writeSequence) {
  out += '"';
  while (!bytes.empty()) {
    std::size_t taken = countPlain(bytes, plain);
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (taken > 0) {
      out.append(bytes.substr(0, taken));
    } else if (first < 0x80) {
      escapeAscii(out, first);
      taken = 1;
    } else {
      const Utf8Sequence sequence = decodeUtf8(bytes);
      writeSequence(out, bytes.substr(0, sequence.width), sequence);
      taken = sequence.width;
    }
    bytes.remove_prefix(taken);
  }
  out += '"';
}

}  // namespace brantholm
