#pragma once

#include <string_view>

namespace brantholm {

// The text without the spaces and tabs that HTTP allows around a header value.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);

}  // namespace brantholm
