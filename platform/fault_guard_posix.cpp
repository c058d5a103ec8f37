#include "platform/fault_guard_posix.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/acquire_copy.h"

namespace brantholm {
namespace {

struct GuardedCopy {
  const std::uint8_t* begin;
  const std::uint8_t* end;
  sigjmp_buf landing;
};

// Read by the handler: initial-exec storage is reached without a call that could allocate.
[[gnu::tls_model("initial-exec")]] thread_local GuardedCopy* activeCopy = nullptr;
struct sigaction previousAction {};

// A fault the kernel raised (si_code above zero; a process sending SIGBUS cannot forge
// that) at an address the copy on this thread is reading.
bool isGuardedFault(const siginfo_t& info) {
  const GuardedCopy* copy = activeCopy;
  if (copy == nullptr || info.si_code <= 0) return false;
  const auto* address = static_cast<const std::uint8_t*>(info.si_addr);
  return address >= copy->begin && address < copy->end;
}

void restoreDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// What would have happened without our handler. A signal another process sent is
// ignored or ends the process, as before; a fault cannot be ignored, and the kernel ends
// the process when it recurs on return under the default.
void passOn(int signal, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  const bool sent = info->si_code <= 0;
  if (previousAction.sa_handler == SIG_IGN && sent) return;
  if (previousAction.sa_handler != SIG_IGN && previousAction.sa_handler != SIG_DFL) {
    previousAction.sa_handler(signal);
    return;
  }
  restoreDefault(signal);
  if (sent) ::raise(signal);  // delivered once the handler returns
}

void onBusError(int signal, siginfo_t* info, void* context) {
  if (isGuardedFault(*info)) siglongjmp(activeCopy->landing, 1);
  const int savedErrno = errno;
  passOn(signal, info, context);
  errno = savedErrno;
}

void installHandlerOnce() {
  [[maybe_unused]] static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previousAction) == 0;
  }();
}

// The handler left by a jump, so SIGBUS is still blocked on this thread: a fault under a
// blocked SIGBUS would end the process.
void unblockBusError() {
  sigset_t busError;
  sigemptyset(&busError);
  sigaddset(&busError, SIGBUS);
  ::pthread_sigmask(SIG_UNBLOCK, &busError, nullptr);
}

}  // namespace

bool copyUnlessCut(const std::uint8_t* from, std::span<std::uint8_t> into) {
  installHandlerOnce();
  GuardedCopy copy{.begin = from, .end = from + into.size(), .landing = {}};
  // Saving no signal mask keeps the copy free of system calls.
  if (sigsetjmp(copy.landing, 0) != 0) {
    activeCopy = nullptr;
    unblockBusError();
    return false;
  }
  activeCopy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copyAcquiring(from, into);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  activeCopy = nullptr;
  return true;
}

}  // namespace brantholm
