#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/system_error_text.h"
#include "platform/telemetry_block_name.h"
#include "platform/telemetry_view.h"

namespace brantholm {
namespace {

// glibc passes these flags on to open(): a link under the name is not followed, and a
// FIFO or device is not waited on (nor made the controlling terminal).
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The mapped view, if any, for the SIGBUS handler; only the monitor maps and unmaps it.
std::atomic<const std::uint8_t*> guardedView{nullptr};
// Set by the handler once it has put zeros in place of the view.
std::atomic<bool> guardedViewFaulted{false};
struct sigaction previousBusAction {};

// Reading a page of the view that lies past the end of the object, once its owner has
// shrunk it, raises SIGBUS. The view is then replaced by anonymous zero pages and the
// read is repeated: the block reads as inactive until the periodic check closes it.
void onBusError(int signal, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  const std::uint8_t* view = guardedView.load();
  if (view != nullptr && address >= view && address < view + kTelemetryViewSize &&
      ::mmap(const_cast<std::uint8_t*>(view), kTelemetryViewSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0) != MAP_FAILED) {
    guardedViewFaulted = true;
    return;
  }
  // Not ours: the fault repeats under the handler that was there before.
  ::sigaction(signal, &previousBusAction, nullptr);
}

void guardAgainstShrinking(const std::uint8_t* view) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusAction);
  });
  guardedViewFaulted = false;
  guardedView = view;
}

OpenedView failure(std::string error) { return OpenedView{.view = {}, .error = std::move(error)}; }

// The publisher makes the block a regular file of its own user, mode 0600. Anything else
// under the name may have been put there by another account, and its bytes are not
// trusted.
std::string refusalOf(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return "shm_open: the block is not a regular file";
  if (status.st_uid != ::geteuid()) return "shm_open: the block belongs to another user";
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "shm_open: the block is writable by other users";
  // Reading past the end of a shorter object raises SIGBUS. The publisher creates the
  // object before it sizes it, so a later attempt may find it whole.
  if (status.st_size < static_cast<off_t>(kTelemetryViewSize)) {
    return "mmap: the block holds " + std::to_string(status.st_size) + " bytes, fewer than " +
           std::to_string(kTelemetryViewSize);
  }
  return {};
}

OpenedView mapCheckedBlock(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(systemErrorText("fstat", errno));
  if (std::string refusal = refusalOf(status); !refusal.empty()) return failure(std::move(refusal));
  void* base = ::mmap(nullptr, kTelemetryViewSize, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return failure(systemErrorText("mmap", errno));
  guardAgainstShrinking(static_cast<const std::uint8_t*>(base));
  return OpenedView{.view = {.base = static_cast<const std::uint8_t*>(base), .handle = fd}, .error = {}};
}

// Whether the block's name still leads to the object `held` describes. A closing game unlinks
// the name, and the next one publishes a new object under it; another link to the old
// object elsewhere changes neither.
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

bool stillPublished(int fd) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) return true;
  if (guardedViewFaulted || held.st_size < static_cast<off_t>(kTelemetryViewSize)) return false;
  return nameStillLeadsTo(held);
}

}  // namespace

OpenedView openSharedMemory() {
  const int fd = ::shm_open(kTelemetryBlockName, kOpenFlags, 0);
  if (fd < 0) return failure(systemErrorText("shm_open", errno));
  OpenedView opened = mapCheckedBlock(fd);
  // The descriptor stays open with the view: its identity is how a withdrawn block is
  // told from the one still published.
  if (!opened.view) ::close(fd);
  return opened;
}

bool closeIfWithdrawn(TelemetryView& view) {
  const int fd = static_cast<int>(view.handle);
  if (stillPublished(fd)) return false;
  guardedView = nullptr;
  ::munmap(const_cast<std::uint8_t*>(view.base), kTelemetryViewSize);
  ::close(fd);
  view = {};
  return true;
}

}  // namespace brantholm
