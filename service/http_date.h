#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace brantholm {

// The IMF-fixdate form of `time` for a Date header: "Tue, 15 Dec 2026 10:00:00 GMT".
std::string httpDate(std::chrono::system_clock::time_point time);

// The Date value of the current second, formatted again only when the second changes
// rather than for every answer.
class HttpDateCache {
 public:
  [[nodiscard]] std::string_view at(std::chrono::system_clock::time_point time);

 private:
  std::chrono::sys_seconds second_ = std::chrono::sys_seconds::min();
  std::array<char, 32> text_{};
  std::size_t size_ = 0;
};

}  // namespace brantholm
