#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brantholm {

// How much of the publisher's block is read: every field the service reads lies in it.
inline constexpr std::size_t kTelemetryViewSize = 32768;

// The publisher's telemetry block as the service holds it open, or nothing.
struct TelemetryView {
  std::intptr_t handle = -1;           // the platform's handle to the block
  const std::uint8_t* base = nullptr;  // the block's bytes, where the platform reads them in a mapping

  explicit operator bool() const { return handle != -1; }
};

struct [[nodiscard]] OpenedView {
  TelemetryView view;  // empty on failure
  std::string error;   // "<system operation>: <system message>" on failure, else empty
};

// Opens the block read-only. Fails, as a value, while no publisher has created it.
OpenedView openSharedMemory();

// Copies the block's bytes at [offset, offset + into.size()) into `into`; a read sees
// everything the publisher stored before what earlier reads saw. False, with nothing to
// judge in `into`, unless they were read whole from the block as published: one cut
// shorter than kTelemetryViewSize bytes, or withdrawn, is no longer.
[[nodiscard]] bool readView(const TelemetryView& view, std::size_t offset, std::span<std::uint8_t> into);

// Releases the view and returns true once the publisher has withdrawn the block or cut
// it shorter, so that a new one can be opened; a view that stays valid is kept.
[[nodiscard]] bool closeIfWithdrawn(TelemetryView& view);

// The same, and true also once the block's name leads to another object while a second
// name kept the viewed one alive. It opens the name: for a periodic check.
[[nodiscard]] bool closeIfReplaced(TelemetryView& view);

}  // namespace brantholm
