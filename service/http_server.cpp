#include "service/http_server.h"

#include <algorithm>

namespace brantholm {
namespace {

// Descriptors kept free besides connections: standard streams, the event loop's own,
// the listening socket, the telemetry block and its checks, and the one a new
// connection takes before the least recently active one is closed to make room.
constexpr std::uint64_t kReservedDescriptors = 24;

}  // namespace

std::size_t connectionCapFor(std::optional<std::uint64_t> descriptorLimit) {
  if (!descriptorLimit) return kNoConnectionCap;
  if (*descriptorLimit <= kReservedDescriptors) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*descriptorLimit - kReservedDescriptors, kNoConnectionCap));
}

}  // namespace brantholm
