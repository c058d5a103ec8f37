#include <sys/mman.h>
#include <unistd.h>

#include "capture/telemetry_block.h"
#include "platform/telemetry_block_name.h"
#include "tests/block_cleanup.h"

namespace brantholm::test {

void releaseView(TelemetryView& view) {
  if (!view) return;
  ::munmap(const_cast<std::uint8_t*>(view.base), block::kSize);
  ::close(static_cast<int>(view.handle));
  view = {};
}

void removeLeftoverBlock() { ::shm_unlink(kTelemetryBlockName); }

}  // namespace brantholm::test
