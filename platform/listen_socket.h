#pragma once

#ifdef _WIN32
#include <cstdint>
#endif

namespace brantholm {

// A socket as the system knows it: a descriptor on POSIX, a SOCKET on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Sets how a listening socket, not yet bound, shares its address with other sockets.
// Returns 0, or the system's error number (errno, or the Winsock error on Windows).
[[nodiscard]] int claimListenAddress(NativeSocket socket);

}  // namespace brantholm
