#pragma once

#include <atomic>

#include "service/reply.h"

namespace brantholm {

// Hands out every pending fine as a JSON array; they are gone from the queue after.
Reply finesHandler();

// Tells whether the telemetry block has been found.
Reply healthHandler(const std::atomic<bool>& connected);

}  // namespace brantholm
