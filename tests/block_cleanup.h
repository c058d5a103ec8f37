#pragma once

#include "platform/telemetry_view.h"

namespace brantholm::test {

// On Windows a reader's handle keeps the mapping alive after its publisher goes, and
// the next publisher opens the same one; on Linux the name is unlinked and a new
// object replaces it.
#ifdef _WIN32
inline constexpr bool kViewOutlivesThePublisher = true;
#else
inline constexpr bool kViewOutlivesThePublisher = false;
#endif

// Releases a view and its handle, which the service does only once its block is
// withdrawn; a test must, so that the next one starts with no block at all.
void releaseView(TelemetryView& view);

// Removes a block that an earlier, interrupted run left behind.
void removeLeftoverBlock();

}  // namespace brantholm::test
