#pragma once

#include <string_view>

#include "capture/fine_log.h"
#include "service/http/reply.h"

namespace brantholm {

// The overlay for streaming software, the same page as examples/overlay.html.
[[nodiscard]] Reply overlayHandler();

// The status page, in the language the query asks for.
[[nodiscard]] Reply statusPageHandler(const FineLog& log, std::string_view query);

}  // namespace brantholm
