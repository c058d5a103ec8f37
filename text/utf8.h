#pragma once

#include <array>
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

// Checks text that arrives in pieces, such as a WebSocket message over its frames: a
// sequence may be split between two pieces.
class Utf8Checker {
 public:
  // False once the text so far cannot begin valid UTF-8.
  [[nodiscard]] bool write(std::string_view piece);
  // False when the text ended inside a sequence. Either way, ready for new text.
  [[nodiscard]] bool finish();

 private:
  [[nodiscard]] bool completePending(std::string_view& piece);

  std::array<char, 4> pending_{};  // a sequence begun at the end of the last piece
  std::size_t pendingSize_ = 0;
};

[[nodiscard]] bool isValidUtf8(std::string_view text);

}  // namespace brantholm
