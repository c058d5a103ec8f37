#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace brantholm {

// Copies bytes that another process may be writing at that moment: everything is loaded
// from memory with acquire order, eight bytes at a time where aligned, so that a later
// copy sees at least what the writer stored before what this one saw. The source is
// read-only, which std::atomic_ref cannot take.
inline void copyAcquiring(const std::uint8_t* from, std::span<std::uint8_t> into) {
  for (std::size_t i = 0; i < into.size();) {
    if (reinterpret_cast<std::uintptr_t>(from + i) % sizeof(std::uint64_t) == 0 &&
        into.size() - i >= sizeof(std::uint64_t)) {
      const std::uint64_t word = __atomic_load_n(reinterpret_cast<const std::uint64_t*>(from + i), __ATOMIC_ACQUIRE);
      std::memcpy(into.data() + i, &word, sizeof word);
      i += sizeof word;
    } else {
      into[i] = __atomic_load_n(from + i, __ATOMIC_ACQUIRE);
      ++i;
    }
  }
}

}  // namespace brantholm
