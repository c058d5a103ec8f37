#pragma once

#include <span>
#include <string>

#include "capture/fine_event.h"

namespace brantholm {

// The body that "/fines" answers with: a compact JSON array and one line feed.
std::string renderFinesJson(std::span<const FineEvent> fines);

}  // namespace brantholm
