#include "service/server/http_server.h"

#include <algorithm>

namespace brantholm {
namespace {

// Descriptors kept free, of those free at start-up, besides connections: the event
// loop's own, the listening socket, the telemetry block and its checks, the one a new
// connection takes before another is closed to make room, and some to spare.
constexpr std::uint64_t kReservedDescriptors = 24;
// At about 13 kB each, 4096 connections hold some 50 MiB at most.
constexpr std::uint64_t kMostConnections = 4096;

}  // namespace

std::size_t connectionCapFor(std::optional<std::uint64_t> freeDescriptors) {
  if (!freeDescriptors) return kMostConnections;
  if (*freeDescriptors <= kReservedDescriptors) return kLeastConnectionCap;
  return static_cast<std::size_t>(std::min(*freeDescriptors - kReservedDescriptors, kMostConnections));
}

}  // namespace brantholm
