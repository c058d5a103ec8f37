#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "tests/private_block.h"

namespace brantholm::test {
namespace {

// A name of its own for each block, so that test programs running side by side never meet.
std::string uniqueName() {
  static std::atomic<int> made{0};
  return "/brantholm-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

}  // namespace

// Under a name, as the published block is: a view of an object without one reads as withdrawn.
PrivateBlock::PrivateBlock() : name_(uniqueName()) {
  const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, kTelemetryViewSize) != 0) std::abort();
  void* bytes = ::mmap(nullptr, kTelemetryViewSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) std::abort();
  bytes_ = static_cast<std::uint8_t*>(bytes);
  view_ = {.handle = fd, .base = bytes_};
}

PrivateBlock::~PrivateBlock() {
  ::munmap(bytes_, kTelemetryViewSize);
  ::close(static_cast<int>(view_.handle));
  ::shm_unlink(name_.c_str());
}

}  // namespace brantholm::test
