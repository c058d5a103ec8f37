#include "platform/session.h"

namespace brantholm {

// A POSIX process shares its POSIX shared memory with every session of its user.
std::optional<unsigned long> currentSessionId() { return std::nullopt; }

}  // namespace brantholm
