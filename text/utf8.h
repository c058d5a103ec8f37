#pragma once

#include <cstddef>
#include <string_view>

namespace brantholm {

// The sequence at the front of some bytes. A byte that does not begin a well-formed
// sequence (a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a sequence cut short) is taken on its own: width 1 and not valid.
struct Utf8Sequence {
  char32_t rune = 0;
  std::size_t width = 1;
  bool valid = false;
};

// Decodes the first sequence of `bytes`, which must not be empty.
Utf8Sequence decodeUtf8(std::string_view bytes);

}  // namespace brantholm
