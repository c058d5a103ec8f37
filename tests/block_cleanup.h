#pragma once

#include "capture/telemetry_view.h"

namespace brantholm::test {

// Unmaps a view and closes its handle. The service never does (it holds the view for its
// whole life); a test must, so that the next one starts with no block at all.
void releaseView(TelemetryView& view);

// Removes a block that an earlier, interrupted run left behind.
void removeLeftoverBlock();

}  // namespace brantholm::test
