#include <windows.h>

#include "tests/block_cleanup.h"

namespace brantholm::test {

void releaseView(TelemetryView& view) {
  if (!view) return;
  UnmapViewOfFile(view.base);
  CloseHandle(reinterpret_cast<HANDLE>(view.handle));
  view = {};
}

// A mapping ends with the last handle to it, so no process leaves one behind.
void removeLeftoverBlock() {}

}  // namespace brantholm::test
