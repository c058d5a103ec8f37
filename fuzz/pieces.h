#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace brantholm::fuzz {

// An input of the targets that feed bytes in pieces: one byte N, then N bytes that give
// the sizes of the pieces in turn (each byte B allows B + 1 bytes), then the bytes.
struct PiecedInput {
  std::string_view sizes;
  std::string_view bytes;
};

inline std::optional<PiecedInput> splitInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return std::nullopt;
  const std::size_t sizeCount = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  return PiecedInput{input.substr(1, sizeCount), input.substr(1 + sizeCount)};
}

// The sizes of successive pieces: cycling through the given ones, or as much as there is
// when none are given.
class Pieces {
 public:
  explicit Pieces(std::string_view sizes) : sizes_(sizes) {}

  std::size_t next() {
    if (sizes_.empty()) return std::numeric_limits<std::size_t>::max();
    const auto size = static_cast<unsigned char>(sizes_[next_++ % sizes_.size()]);
    return std::size_t{size} + 1;
  }

 private:
  std::string_view sizes_;
  std::size_t next_ = 0;
};

}  // namespace brantholm::fuzz
