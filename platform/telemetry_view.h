#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brantholm {

// How much of the publisher's block is mapped: every field the service reads lies in it.
inline constexpr std::size_t kTelemetryViewSize = 32768;

// A read-only view of the publisher's telemetry block, or empty.
struct TelemetryView {
  const std::uint8_t* base = nullptr;
  std::intptr_t handle = 0;  // the platform's handle to the mapped object

  explicit operator bool() const { return base != nullptr; }
};

struct [[nodiscard]] OpenedView {
  TelemetryView view;  // empty on failure
  std::string error;   // "<system operation>: <system message>" on failure, else empty
};

// Opens the block read-only. Fails, as a value, while no publisher has created it.
OpenedView openSharedMemory();

// Releases the view and returns true when the publisher has withdrawn the block it
// maps, so that a new one can be opened; a view that stays valid is kept.
[[nodiscard]] bool closeIfWithdrawn(TelemetryView& view);

}  // namespace brantholm
