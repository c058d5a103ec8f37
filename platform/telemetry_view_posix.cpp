#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/fault_guard_posix.h"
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

// Set by the watch's signal: the block may have been cut or withdrawn since a pause last
// asked. One block is watched at a time.
std::atomic<bool> blockTouched{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void noteBlockTouched(int) { blockTouched.store(true); }

bool handleWatchSignalOnce() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = noteBlockTouched;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return installed;
}

// The kernel tells of a cut (IN_MODIFY) and of the name's removal (IN_ATTRIB: the link
// count falls) on the object itself, while the publisher's writes through its mapping
// raise nothing. Through /proc the watch lands on the object held, wherever the name
// leads by now. It tells with SIGIO to the thread that opened the block, whose handler
// only notes it: a pause then asks a flag, not the kernel, and costs what a sleep costs.
// Without a watch, every pause ends in a check.
int watchHeldObject(int fd) {
  if (!handleWatchSignalOnce()) return -1;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  blockTouched = false;  // what an earlier block's watch told
  const std::string heldPath = "/proc/self/fd/" + std::to_string(fd);
  const f_owner_ex thisThread{.type = F_OWNER_TID, .pid = ::gettid()};
  if (::inotify_add_watch(watch, heldPath.c_str(), IN_MODIFY | IN_ATTRIB) < 0 ||
      ::fcntl(watch, F_SETOWN_EX, &thisThread) != 0 || ::fcntl(watch, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    ::close(watch);
    return -1;
  }
  return watch;
}

// The watch begins before the size is checked, so that no cut falls between the two.
OpenedView mapCheckedBlock(int fd, int watch) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(systemErrorText("fstat", errno));
  if (std::string refusal = refusalOf(status); !refusal.empty()) return failure(std::move(refusal));
  void* base = ::mmap(nullptr, kTelemetryViewSize, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return failure(systemErrorText("mmap", errno));
  return OpenedView{.view = {.handle = fd, .base = static_cast<const std::uint8_t*>(base), .watch = watch},
                    .error = {}};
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
  ::munmap(const_cast<std::uint8_t*>(view.base), kTelemetryViewSize);
  if (view.watch >= 0) ::close(static_cast<int>(view.watch));
  ::close(static_cast<int>(view.handle));
  view = {};
}

// Empties the watch's queue, which drops events and signals no more once full: what an
// event says is asked of the object itself.
void discardEvents(int watch) {
  std::array<char, 4096> events;
  while (::read(watch, events.data(), events.size()) > 0) {
  }
}

}  // namespace

OpenedView openSharedMemory() {
  const int fd = ::shm_open(kTelemetryBlockName, kOpenFlags, 0);
  if (fd < 0) return failure(systemErrorText("shm_open", errno));
  const int watch = watchHeldObject(fd);
  OpenedView opened = mapCheckedBlock(fd, watch);
  // The descriptor stays open with the view: its identity is how a withdrawn block is
  // told from the one still published.
  if (!opened.view) {
    if (watch >= 0) ::close(watch);
    ::close(fd);
  }
  return opened;
}

// The view is read in place, without a system call: a poll costs no more than its sleep.
bool readView(const TelemetryView& view, std::size_t offset, std::span<std::uint8_t> into) {
  return copyUnlessCut(view.base + offset, into);
}

bool isStillWhole(const TelemetryView& view) {
  struct stat held {};
  return ::fstat(static_cast<int>(view.handle), &held) == 0 && holdsWholeBlock(held);
}

bool awaitChange(const TelemetryView& view, std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  if (view.watch < 0) return true;
  if (!blockTouched.exchange(false)) return false;
  discardEvents(static_cast<int>(view.watch));
  return true;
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
