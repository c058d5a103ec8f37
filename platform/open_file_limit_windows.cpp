#include "platform/open_file_limit.h"

namespace brantholm {

// Windows sockets are not counted against a per-process descriptor limit.
void raiseOpenFileLimit() {}

}  // namespace brantholm
