#include "platform/open_file_limit.h"

namespace brantholm {

// Windows sockets are not counted against a per-process descriptor limit.
std::optional<std::uint64_t> raiseOpenFileLimit() { return std::nullopt; }

std::optional<std::uint64_t> freeDescriptors(std::optional<std::uint64_t> limit) { return limit; }

}  // namespace brantholm
