#pragma once

#include <string_view>

namespace brantholm {

// Whether a header field of this name tells why a browser fetches: Sec-Purpose, and the
// older Purpose, X-Purpose and X-Moz.
[[nodiscard]] bool isPurposeField(std::string_view name);

// Whether a purpose field's value marks a fetch that a browser makes on its own, before
// or without the player asking for the page: a prefetch, a prerender ("prefetch;prerender"
// too) or a preview. The value is a list; an item's parameters do not change its kind.
[[nodiscard]] bool marksSpeculation(std::string_view value);

}  // namespace brantholm
