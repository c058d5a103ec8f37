#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace brantholm {

// The Date value of an answer, in IMF-fixdate form: "Tue, 15 Dec 2026 10:00:00 GMT".
// Formatted again only when the second changes rather than for every answer.
class HttpDateCache {
 public:
  [[nodiscard]] std::string_view at(std::chrono::system_clock::time_point time);

 private:
  std::chrono::sys_seconds second_ = std::chrono::sys_seconds::min();
  std::array<char, 32> text_{};
  std::size_t size_ = 0;
};

}  // namespace brantholm
