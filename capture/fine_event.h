#pragma once

#include <cstdint>
#include <string>

namespace brantholm {

// One detected fine, as read from the telemetry block.
struct FineEvent {
  std::string Offence;  // raw bytes, 0 to 32 of them, never a zero byte
  std::int64_t Amount = 0;

  friend bool operator==(const FineEvent&, const FineEvent&) = default;
};

}  // namespace brantholm
