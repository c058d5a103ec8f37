#include <sys/mman.h>
#include <unistd.h>

#include "platform/telemetry_block_name.h"
#include "tests/block_cleanup.h"

namespace brantholm::test {

void releaseView(TelemetryView& view) {
  if (!view) return;
  ::munmap(const_cast<std::uint8_t*>(view.base), kTelemetryViewSize);
  if (view.watch >= 0) ::close(static_cast<int>(view.watch));
  ::close(static_cast<int>(view.handle));
  view = {};
}

void removeLeftoverBlock() { ::shm_unlink(kTelemetryBlockName); }

}  // namespace brantholm::test
