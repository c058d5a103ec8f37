#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/published_block.h"
#include "platform/system_error_text.h"
#include "platform/telemetry_block_name.h"

namespace brantholm {
namespace {

CreatedBlock failure(std::string_view operation, int code) {
  return CreatedBlock{.block = {}, .error = systemErrorText(operation, code)};
}

CreatedBlock sizeAndMap(int fd, std::size_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return failure("ftruncate", errno);
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return failure("mmap", errno);
  return CreatedBlock{.block = {.base = static_cast<std::uint8_t*>(base), .size = size, .handle = 0}, .error = {}};
}

}  // namespace

CreatedBlock createPublishedBlock(std::size_t size) {
  // A game that crashed left its name behind; the next one starts with a new object.
  ::shm_unlink(kTelemetryBlockName);
  const int fd = ::shm_open(kTelemetryBlockName, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return failure("shm_open", errno);
  CreatedBlock created = sizeAndMap(fd, size);
  ::close(fd);  // the mapping keeps the object
  if (!created.block) ::shm_unlink(kTelemetryBlockName);
  return created;
}

void removePublishedBlock(PublishedBlock& block) {
  ::munmap(block.base, block.size);
  ::shm_unlink(kTelemetryBlockName);
  block = {};
}

}  // namespace brantholm
