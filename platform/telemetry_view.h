#pragma once

#include <chrono>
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
  const std::uint8_t* base = nullptr;  // the block's bytes, mapped
  std::intptr_t watch = -1;            // what tells of a cut or withdrawn block, where the platform has one

  explicit operator bool() const { return handle != -1; }
};

// Why no view was opened.
enum class ViewUnavailable : std::uint8_t {
  absent,        // no block, or none to be looked at yet: what a wait for the game sees
  accessDenied,  // a block this account may not read, or one it does not trust
  tooSmall,      // a block smaller than the view
};

struct [[nodiscard]] OpenedView {
  TelemetryView view;                                     // empty on failure
  ViewUnavailable unavailable = ViewUnavailable::absent;  // on failure
  std::string error;             // "<system operation>: <system message>" on failure, else empty
  std::size_t blockSize = 0;     // with tooSmall: the block's size, as far as the system tells it
  bool blockSizeAtMost = false;  // with tooSmall: blockSize is rounded up (to whole pages)
};

// Opens the block read-only. Fails, as a value, while no publisher has created it, and
// says why a block that exists cannot be used.
OpenedView openSharedMemory();

// Copies the block's bytes at [offset, offset + into.size()) into `into`; a read sees
// everything the publisher stored before what earlier reads saw. False, with nothing to
// judge in `into`, when the block had been cut shorter than those bytes.
[[nodiscard]] bool readView(const TelemetryView& view, std::size_t offset, std::span<std::uint8_t> into);

// Whether the block still holds kTelemetryViewSize bytes. A read just before a cut may
// have seen zeros where the publisher's bytes were: what a read changes is judged only
// once this holds after it.
[[nodiscard]] bool isStillWhole(const TelemetryView& view);

// Sleeps for `pause`, or less once the publisher may have withdrawn or cut the block,
// and then says so: true, so that closeIfWithdrawn is asked.
[[nodiscard]] bool awaitChange(const TelemetryView& view, std::chrono::milliseconds pause);

// Releases the view and returns true once the publisher has withdrawn the block, cut it
// shorter, or (where the platform tells) set its size since the last check, even back to
// whole: so that a new one can be opened, and read with nothing remembered of the old one.
// A view that stays valid is kept.
[[nodiscard]] bool closeIfWithdrawn(TelemetryView& view);

// The same, and true also once the block's name leads to another object while a second
// name kept the viewed one alive, or (where a held view keeps the block alive) once no
// one else holds it. It opens the name: for a periodic check. A view kept may have been
// mapped anew, at another address, onto the same bytes.
[[nodiscard]] bool closeIfReplaced(TelemetryView& view);

}  // namespace brantholm
