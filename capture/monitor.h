#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "capture/event_log.h"
#include "platform/telemetry_view.h"

namespace brantholm {

struct MonitorTimings {
  std::chrono::milliseconds openRetryPause{3000};
  std::chrono::milliseconds pollPause{150};
  // How often the block's name is checked; also how long, once a block is withdrawn, the
  // next one is looked for at the polling pace.
  std::chrono::milliseconds withdrawalCheckPeriod{3000};
};

// What the monitor has done so far, for those who wait on it to have looked (tests).
struct MonitorProgress {
  std::atomic<std::uint64_t> openAttempts{0};
  std::atomic<std::uint64_t> polls{0};
};

// Waits for the telemetry block, opens it, and polls it for gameplay events, which it
// records in `log` with each change of whether the block is open; waits again when the
// publisher withdraws it. Runs until `stop` is requested (the service never requests it;
// tests do).
void monitorLoop(TelemetryView& telemetryView, EventLog& log, std::stop_token stop = {},
                 const MonitorTimings& timings = {}, MonitorProgress* progress = nullptr);

}  // namespace brantholm
