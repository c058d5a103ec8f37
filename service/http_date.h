#pragma once

#include <chrono>
#include <string>

namespace brantholm {

// The IMF-fixdate form of `time` for a Date header: "Tue, 15 Dec 2026 10:00:00 GMT".
std::string httpDate(std::chrono::system_clock::time_point time);

}  // namespace brantholm
