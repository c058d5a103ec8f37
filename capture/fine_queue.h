#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brantholm {

// One detected fine, as read from the telemetry block.
struct FineEvent {
  std::string Offence;  // raw bytes, 0 to 32 of them, never a zero byte
  std::int64_t Amount = 0;

  friend bool operator==(const FineEvent&, const FineEvent&) = default;
};

// The process-wide queue of fines waiting for a client. Safe to call from any thread.
void appendFine(FineEvent fine);

// Takes every pending fine, oldest first, and leaves the queue empty.
std::vector<FineEvent> drainFines();

}  // namespace brantholm
