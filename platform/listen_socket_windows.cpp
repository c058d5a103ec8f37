#include <winsock2.h>

#include "platform/listen_socket.h"

namespace brantholm {

// On Windows SO_REUSEADDR would let this socket take over an address in use, and without
// SO_EXCLUSIVEADDRUSE another program setting SO_REUSEADDR could bind beside this one.
int claimListenAddress(NativeSocket socket) {
  const BOOL on = TRUE;
  if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return WSAGetLastError();
  }
  return 0;
}

}  // namespace brantholm
