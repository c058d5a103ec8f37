#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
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

OpenedView failure(ViewUnavailable unavailable, std::string error, std::size_t blockSize = 0) {
  return OpenedView{.view = {},
                    .unavailable = unavailable,
                    .error = std::move(error),
                    .blockSize = blockSize,
                    .blockSizeAtMost = false};
}

// What a failed shm_open or mmap says of the block.
OpenedView systemFailure(std::string_view operation, int error) {
  const bool denied = error == EACCES || error == EPERM;
  return failure(denied ? ViewUnavailable::accessDenied : ViewUnavailable::absent, systemErrorText(operation, error));
}

bool holdsWholeBlock(const struct stat& status) { return status.st_size >= static_cast<off_t>(kTelemetryViewSize); }

// The publisher makes the block a regular file of its own user, mode 0600. Anything else
// under the name may have been put there by another account, and its bytes are not
// trusted.
std::optional<OpenedView> refusalOf(const struct stat& status) {
  constexpr ViewUnavailable kDenied = ViewUnavailable::accessDenied;
  if (!S_ISREG(status.st_mode)) return failure(kDenied, "shm_open: the block is not a regular file");
  if (status.st_uid != ::geteuid()) return failure(kDenied, "shm_open: the block belongs to another user");
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return failure(kDenied, "shm_open: the block is writable by other users");
  // The publisher creates the object before it sizes it: an empty one is not there yet,
  // and a later attempt may find it whole.
  if (status.st_size == 0) return failure(ViewUnavailable::absent, "shm_open: the block is still empty");
  if (!holdsWholeBlock(status)) {
    return failure(ViewUnavailable::tooSmall,
                   "shm_open: the block holds " + std::to_string(status.st_size) + " bytes, fewer than " +
                       std::to_string(kTelemetryViewSize),
                   static_cast<std::size_t>(status.st_size));
  }
  return std::nullopt;
}

// Set by the watch's signal: the block may have been cut or withdrawn since a pause last
// asked. One block is watched at a time.
std::atomic<bool> blockTouched{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void noteBlockTouched(int) { blockTouched.store(true); }

// Installed before main: SIGIO ends a process by default, and one sent before any block is
// watched (or by mistake) must not end the service. Only the default or an inherited
// "ignore" can be in place so early, and nothing here needs either. Without SA_RESTART, so
// that the signal ends the monitor's sleep.
[[maybe_unused]] const bool kWatchSignalHandled = [] {
  struct sigaction action {};
  action.sa_handler = noteBlockTouched;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGIO, &action, nullptr) == 0;
}();

// Empties the watch's queue, which drops events once full; true when an event said the
// object's size was set (a cut, even one regrown since) or events were dropped.
bool sizeWasSet(int watch) {
  alignas(inotify_event) std::array<char, 4096> events;
  bool sizeSet = false;
  for (ssize_t length; (length = ::read(watch, events.data(), events.size())) > 0;) {
    for (const char* at = events.data(); at < events.data() + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      sizeSet = sizeSet || (event->mask & (IN_MODIFY | IN_Q_OVERFLOW)) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return sizeSet;
}

bool eventsPending(int watch) {
  pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) > 0;
}

// Sleeps for `pause` or until the watch's signal ends the sleep; true once the signal has
// come. One that comes just before the sleep begins is seen when the sleep ends. A sleep
// costs less than waiting on the watch's descriptor (bench/idle_cost).
bool sleepUntilTouched(std::chrono::milliseconds pause) {
  if (blockTouched.exchange(false)) return true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec duration{.tv_sec = seconds.count(),
                          .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(pause - seconds).count()};
  ::nanosleep(&duration, nullptr);  // cut short by any signal: the pause is only shorter
  return blockTouched.exchange(false);
}

// The kernel tells of a size set (IN_MODIFY) and of the name's removal (IN_ATTRIB: the
// link count falls) on the object itself, while the publisher's writes through its
// mapping raise nothing. Through /proc the watch lands on the object held, wherever the
// name leads by now. It tells with SIGIO to the thread that opened the block, whose
// handler only notes it and ends that thread's sleep: a pause costs what a sleep costs.
// Without a watch, every pause ends in a check.
int watchHeldObject(int fd) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  blockTouched = false;  // what an earlier block's watch told
  const std::string heldPath = "/proc/self/fd/" + std::to_string(fd);
  const f_owner_ex thisThread{.type = F_OWNER_TID, .pid = ::gettid()};
  if (!kWatchSignalHandled || ::inotify_add_watch(watch, heldPath.c_str(), IN_MODIFY | IN_ATTRIB) < 0 ||
      ::fcntl(watch, F_SETOWN_EX, &thisThread) != 0 || ::fcntl(watch, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    ::close(watch);
    return -1;
  }
  return watch;
}

// The watch begins before the size is checked, so that no cut falls between the two.
OpenedView mapCheckedBlock(int fd, int watch) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return systemFailure("fstat", errno);
  if (std::optional<OpenedView> refusal = refusalOf(status)) return std::move(*refusal);
  void* base = ::mmap(nullptr, kTelemetryViewSize, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return systemFailure("mmap", errno);
  return OpenedView{.view = {.handle = fd, .base = static_cast<const std::uint8_t*>(base), .watch = watch},
                    .unavailable = ViewUnavailable::absent,
                    .error = {},
                    .blockSize = 0,
                    .blockSizeAtMost = false};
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

// Whether the publisher has withdrawn the block, cut it shorter, or set its size since
// the last check: a block cut and regrown in between holds zeros where its fields were.
bool changedUnderTheView(const TelemetryView& view, const struct stat& held) {
  return withdrawnOrCut(held) || (view.watch >= 0 && sizeWasSet(static_cast<int>(view.watch)));
}

}  // namespace

OpenedView openSharedMemory() {
  const int fd = ::shm_open(kTelemetryBlockName, kOpenFlags, 0);
  if (fd < 0) return systemFailure("shm_open", errno);
  const int watch = watchHeldObject(fd);
  // What the watch told before the size is checked (the publisher sizing its new block) is moot.
  if (watch >= 0) static_cast<void>(sizeWasSet(watch));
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

// A pending event may tell of a cut and regrowth since the read: closeIfWithdrawn asks.
bool isStillWhole(const TelemetryView& view) {
  struct stat held {};
  return ::fstat(static_cast<int>(view.handle), &held) == 0 && holdsWholeBlock(held) &&
         !(view.watch >= 0 && eventsPending(static_cast<int>(view.watch)));
}

bool awaitChange(const TelemetryView& view, std::chrono::milliseconds pause) {
  if (view.watch >= 0) return sleepUntilTouched(pause);
  std::this_thread::sleep_for(pause);
  return true;
}

bool closeIfWithdrawn(TelemetryView& view) {
  struct stat held {};
  if (::fstat(static_cast<int>(view.handle), &held) != 0 || !changedUnderTheView(view, held)) return false;
  release(view);
  return true;
}

bool closeIfReplaced(TelemetryView& view) {
  struct stat held {};
  if (::fstat(static_cast<int>(view.handle), &held) != 0) return false;
  if (!changedUnderTheView(view, held) && nameStillLeadsTo(held)) return false;
  release(view);
  return true;
}

}  // namespace brantholm
