// The least a watcher of the telemetry block can do, as the floor that bench/idle_cost
// measures the service's idle cost against: map the block, read the two bytes a poll
// without a fine reads, sleep for the service's poll period, and again.
// Usage: minimal_watcher   (the block must exist)

#include <fcntl.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "capture/monitor.h"
#include "capture/telemetry_block.h"
#include "platform/telemetry_block_name.h"

int main() {
  using namespace brantholm;
  const int fd = ::shm_open(kTelemetryBlockName, O_RDONLY, 0);
  void* view = fd < 0 ? MAP_FAILED : ::mmap(nullptr, block::kSize, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    std::perror("minimal_watcher");
    return 1;
  }
  const auto* const block = static_cast<const volatile std::uint8_t*>(view);
  const std::chrono::milliseconds pause = MonitorTimings{}.pollPause;
  for (;;) {
    [[maybe_unused]] const std::uint8_t active = block[block::kTelemetryActive];
    [[maybe_unused]] const std::uint8_t fineFlag = block[block::kFineFlag];
    std::this_thread::sleep_for(pause);
  }
}
