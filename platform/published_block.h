#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brantholm {

// The publisher's side of the telemetry block: created, written and removed the way the
// game's telemetry publisher does, for the simulator and the tests.
struct PublishedBlock {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::intptr_t handle = 0;  // the mapping handle on Windows; unused elsewhere

  explicit operator bool() const { return base != nullptr; }
};

struct [[nodiscard]] CreatedBlock {
  PublishedBlock block;  // empty on failure
  std::string error;     // "<system operation>: <system message>" on failure, else empty
};

// Creates the block under its platform name, writable and filled with zeros.
CreatedBlock createPublishedBlock(std::size_t size);

// Withdraws the block as a closing game does, and empties `block`.
void removePublishedBlock(PublishedBlock& block);

}  // namespace brantholm
