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
    while (::read(reader, &byte, 1) < 0) {
    }
    stop();
  }).detach();
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace brantholm
