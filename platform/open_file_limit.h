#pragma once

#include <cstdint>
#include <optional>

namespace brantholm {

// Lets the process hold as many connections as the system allows it, not only as many
// as the default soft limit on descriptors (often 1024 on Linux). Returns the limit now
// in force, or nothing when the process has none.
[[nodiscard]] std::optional<std::uint64_t> raiseOpenFileLimit();

// How many more descriptors the process may open under `limit`: the limit less those
// open now. Nothing when there is no limit.
[[nodiscard]] std::optional<std::uint64_t> freeDescriptors(std::optional<std::uint64_t> limit);

}  // namespace brantholm
