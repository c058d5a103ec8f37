#include <sys/socket.h>

#include <cerrno>

#include "platform/listen_socket.h"

namespace brantholm {

// SO_REUSEADDR lets a restarted service bind while connections of the previous one wait
// in TIME_WAIT; it still refuses a second listener on the same address.
int claimListenAddress(NativeSocket socket) {
  const int on = 1;
  if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
  return 0;
}

}  // namespace brantholm
