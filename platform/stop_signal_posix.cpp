#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/stop_signal.h"

namespace brantholm {
namespace {

// The handler only writes a byte, the one thing safe to do in it; a thread of our own
// reads it and stops the service.
int stopPipeWriter = -1;

void requestStop(int) {
  const int interrupted = errno;  // of the call the signal interrupted
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopPipeWriter, &byte, 1);
  errno = interrupted;
}

}  // namespace

void onStopRequest(std::function<void()> stop) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  stopPipeWriter = ends[1];
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  std::thread([reader = ends[0], stop = std::move(stop)] {
    char byte;
    ssize_t read;
    do {
      read = ::read(reader, &byte, 1);
    } while (read < 0 && errno == EINTR);
    // Only a byte from the handler is a request; a pipe that failed asks for nothing.
    if (read == 1) stop();
  }).detach();
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A terminal that closes hangs up its programs: the user has ended the session, as
  // with Ctrl+C. Started with `nohup`, the hang-up stays ignored, as asked.
  struct sigaction hangUp {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
    ::sigaction(SIGHUP, &action, nullptr);
  }
}

}  // namespace brantholm
