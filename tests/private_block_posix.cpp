#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/private_block.h"

namespace brantholm::test {

PrivateBlock::PrivateBlock() {
  const int fd = ::memfd_create("private block", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, kTelemetryViewSize) != 0) std::abort();
  void* bytes = ::mmap(nullptr, kTelemetryViewSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) std::abort();
  bytes_ = static_cast<std::uint8_t*>(bytes);
  view_ = {.handle = fd};
}

PrivateBlock::~PrivateBlock() {
  ::munmap(bytes_, kTelemetryViewSize);
  ::close(static_cast<int>(view_.handle));
}

}  // namespace brantholm::test
