#pragma once

#include <cstdint>
#include <span>

namespace brantholm {

// Copies, as copyAcquiring does, from a mapped file that its owner may cut shorter at any
// moment. The kernel answers a read of a page past the new end with SIGBUS: false then,
// with nothing to judge in `into`. The first call installs, for the life of the process,
// a handler that takes only such faults, inside `from` on the copying thread; every
// other SIGBUS goes on as it would have without it.
[[nodiscard]] bool copyUnlessCut(const std::uint8_t* from, std::span<std::uint8_t> into);

}  // namespace brantholm
