#pragma once

#include <chrono>
#include <stop_token>

#include "capture/fine_log.h"
#include "platform/telemetry_view.h"

namespace brantholm {

struct MonitorTimings {
  std::chrono::milliseconds openRetryPause{3000};
  std::chrono::milliseconds pollPause{150};
  std::chrono::milliseconds withdrawalCheckPeriod{3000};
};

// Waits for the telemetry block, opens it, and polls it for fines, which it records in
// `log` with each change of whether the block is open; waits again when the publisher
// withdraws it. Runs until `stop` is requested (the service never requests it;
// tests do).
void monitorLoop(TelemetryView& telemetryView, FineLog& log, std::stop_token stop = {},
                 const MonitorTimings& timings = {});

}  // namespace brantholm
