#pragma once

#include <span>
#include <string>
#include <string_view>

#include "capture/fine_queue.h"

namespace brantholm {

// Appends `bytes` as a JSON string literal, quotes included: HTML-safe, and one
// \ufffd for each byte that is not part of a valid UTF-8 sequence.
void appendJsonString(std::string& out, std::string_view bytes);

// The body that "/fines" answers with: a compact JSON array and one line feed.
std::string renderFinesJson(std::span<const FineEvent> fines);

}  // namespace brantholm
