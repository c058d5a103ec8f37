#pragma once

#include <functional>

namespace brantholm {

// Calls `stop` once, on a thread of its own, when the user or the system asks the
// service to end: Ctrl+C, SIGTERM, a terminal that hangs up (SIGHUP), or closing the
// console window. From then on the process must end soon: Windows allows a closing
// console about five seconds.
void onStopRequest(std::function<void()> stop);

#ifdef _WIN32
// Whether a console control event of this type asks the service to end.
[[nodiscard]] bool isStopRequest(unsigned long controlType);
#endif

}  // namespace brantholm
