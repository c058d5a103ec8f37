#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/system_error_text.h"
#include "platform/telemetry_block_name.h"
#include "platform/telemetry_view.h"

namespace brantholm {
namespace {

// glibc passes these flags on to open(): a link under the name is not followed, and a
// FIFO or device is not waited on (nor made the controlling terminal).
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

OpenedView failure(std::string error) { return OpenedView{.view = {}, .error = std::move(error)}; }

bool holdsWholeBlock(const struct stat& status) { return status.st_size >= static_cast<off_t>(kTelemetryViewSize); }

// The publisher makes the block a regular file of its own user, mode 0600. Anything else
// under the name may have been put there by another account, and its bytes are not
// trusted.
std::string refusalOf(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return "shm_open: the block is not a regular file";
  if (status.st_uid != ::geteuid()) return "shm_open: the block belongs to another user";
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "shm_open: the block is writable by other users";
  // The publisher creates the object before it sizes it: a later attempt may find it whole.
  if (!holdsWholeBlock(status)) {
    return "shm_open: the block holds " + std::to_string(status.st_size) + " bytes, fewer than " +
           std::to_string(kTelemetryViewSize);
  }
  return {};
}

// A closing game removes the name: the object held has no name left. One cut shorter is
// no longer the block either.
bool withdrawnOrCut(const struct stat& held) { return held.st_nlink == 0 || !holdsWholeBlock(held); }

// Whether the block's name still leads to the object `held` describes. The next game
// publishes a new object under the name; another link to the old object elsewhere keeps
// that one's link count up.
bool nameStillLeadsTo(const struct stat& held) {
  const int current = ::shm_open(kTelemetryBlockName, kOpenFlags, 0);
  if (current < 0) {
    // Out of descriptors or memory says nothing about the name: ask again next time.
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR;
  }
  struct stat status {};
  const bool same = ::fstat(current, &status) == 0 && status.st_dev == held.st_dev && status.st_ino == held.st_ino;
  ::close(current);
  return same;
}

void release(TelemetryView& view) {
  ::close(static_cast<int>(view.handle));
  view = {};
}

}  // namespace

OpenedView openSharedMemory() {
  const int fd = ::shm_open(kTelemetryBlockName, kOpenFlags, 0);
  if (fd < 0) return failure(systemErrorText("shm_open", errno));
  struct stat status {};
  std::string refusal = ::fstat(fd, &status) == 0 ? refusalOf(status) : systemErrorText("fstat", errno);
  if (!refusal.empty()) {
    ::close(fd);
    return failure(std::move(refusal));
  }
  // The block is read through its descriptor, not mapped: a mapped page past the end of
  // an object cut shorter faults, where a read just ends early.
  return OpenedView{.view = {.handle = fd}, .error = {}};
}

bool readView(const TelemetryView& view, std::size_t offset, std::span<std::uint8_t> into) {
  const int fd = static_cast<int>(view.handle);
  ssize_t count = 0;
  do {
    count = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  // The kernel's copy is no atomic load: the fence keeps later reads after it.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (count != static_cast<ssize_t>(into.size())) return false;
  // Bytes read just before a cut say nothing about a block that is no longer whole. One
  // system call tells that and a withdrawal too: a poll costs a read and this.
  struct stat status {};
  return ::fstat(fd, &status) == 0 && !withdrawnOrCut(status);
}

bool closeIfWithdrawn(TelemetryView& view) {
  struct stat held {};
  if (::fstat(static_cast<int>(view.handle), &held) != 0 || !withdrawnOrCut(held)) return false;
  release(view);
  return true;
}

bool closeIfReplaced(TelemetryView& view) {
  struct stat held {};
  if (::fstat(static_cast<int>(view.handle), &held) != 0) return false;
  if (!withdrawnOrCut(held) && nameStillLeadsTo(held)) return false;
  release(view);
  return true;
}

}  // namespace brantholm
