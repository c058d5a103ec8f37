#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_streams.h"

namespace brantholm {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// An output that its owner left non-blocking answers EAGAIN when full: wait until it
// takes bytes again, so that a line is never cut.
bool waitUntilWritable(int fd) {
  pollfd output{.fd = fd, .events = POLLOUT, .revents = 0};
  while (::poll(&output, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool prepareStandardStreams() {
  // open() takes the lowest free descriptor: filling 0, 1 and 2 in order fills the gap.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (isOpen(fd)) continue;
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void writeStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN && waitUntilWritable(STDOUT_FILENO)) continue;
    return;  // closed, broken or full for good: nowhere to report it
  }
}

}  // namespace brantholm
