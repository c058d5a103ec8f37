#pragma once

namespace brantholm {

// Lets the process hold as many connections as the system allows it, not only as many
// as the default soft limit on descriptors (often 1024 on Linux).
void raiseOpenFileLimit();

}  // namespace brantholm
