#pragma once

#include <cstddef>

#include "platform/telemetry_view.h"

namespace brantholm::test {

// Windows tells a mapping's size in whole pages only: what it says of a 1 KiB block.
#ifdef _WIN32
inline constexpr bool kSizeToldInPages = true;
inline constexpr std::size_t kSizeToldOf1KiB = 4096;
#else
inline constexpr bool kSizeToldInPages = false;
inline constexpr std::size_t kSizeToldOf1KiB = 1024;
#endif

// Releases a view and its handle, which the service does only once its block is
// withdrawn; a test must, so that the next one starts with no block at all.
void releaseView(TelemetryView& view);

// Removes a block that an earlier, interrupted run left behind.
void removeLeftoverBlock();

}  // namespace brantholm::test
