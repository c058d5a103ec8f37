// The least a watcher of the telemetry block can do, as the floor that bench/idle_cost
// measures the service's idle cost against: read the two bytes a poll without a fine
// reads, sleep for the service's poll period, and again.
// Usage: minimal_watcher   (the block must exist)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "capture/monitor.h"
#include "capture/telemetry_block.h"
#include "platform/telemetry_view.h"

int main() {
  using namespace brantholm;
  const OpenedView opened = openSharedMemory();
  if (!opened.view) {
    std::fprintf(stderr, "minimal_watcher: %s\n", opened.error.c_str());
    return 1;
  }
  const auto* const block = static_cast<const volatile std::uint8_t*>(opened.view.base);
  const std::chrono::milliseconds pause = MonitorTimings{}.pollPause;
  for (;;) {
    [[maybe_unused]] const std::uint8_t active = block[block::kTelemetryActive];
    [[maybe_unused]] const std::uint8_t fineFlag = block[block::kFineFlag];
    std::this_thread::sleep_for(pause);
  }
}
