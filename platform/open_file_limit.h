#pragma once

#include <cstdint>
#include <optional>

namespace brantholm {

// Lets the process hold as many connections as the system allows it, not only as many
// as the default soft limit on descriptors (often 1024 on Linux). Returns the limit now
// in force, or nothing when the process has none.
[[nodiscard]] std::optional<std::uint64_t> raiseOpenFileLimit();

}  // namespace brantholm
