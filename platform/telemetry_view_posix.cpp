#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/telemetry_view.h"
#include "platform/system_error_text.h"
#include "platform/telemetry_block_name.h"

namespace brantholm {
namespace {

OpenedView failure(std::string error) { return OpenedView{.view = {}, .error = std::move(error)}; }

OpenedView mapWholeBlock(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(systemErrorText("fstat", errno));
  // Reading past the end of a shorter object raises SIGBUS. The publisher creates the
  // object before it sizes it, so a later attempt may find it whole.
  if (status.st_size < static_cast<off_t>(kTelemetryViewSize)) {
    return failure("mmap: the block holds " + std::to_string(status.st_size) + " bytes, fewer than " +
                   std::to_string(kTelemetryViewSize));
  }
  void* base = ::mmap(nullptr, kTelemetryViewSize, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return failure(systemErrorText("mmap", errno));
  return OpenedView{.view = {.base = static_cast<const std::uint8_t*>(base), .handle = fd}, .error = {}};
}

}  // namespace

OpenedView openSharedMemory() {
  const int fd = ::shm_open(kTelemetryBlockName, O_RDONLY, 0);
  if (fd < 0) return failure(systemErrorText("shm_open", errno));
  OpenedView opened = mapWholeBlock(fd);
  // The descriptor stays open with the view: it is how a withdrawn block is recognised.
  if (!opened.view) ::close(fd);
  return opened;
}

bool closeIfWithdrawn(TelemetryView& view) {
  const int fd = static_cast<int>(view.handle);
  struct stat status {};
  // A closing game unlinks the name; the object it leaves mapped is never written again,
  // and the next game publishes a new one under the same name.
  if (::fstat(fd, &status) != 0 || status.st_nlink != 0) return false;
  ::munmap(const_cast<std::uint8_t*>(view.base), kTelemetryViewSize);
  ::close(fd);
  view = {};
  return true;
}

}  // namespace brantholm
