#pragma once

#include <string>
#include <string_view>

namespace brantholm {

// Appends `bytes` as a JSON string literal, quotes included: HTML-safe, and one
// \ufffd for each byte that is not part of a valid UTF-8 sequence.
// For example, the bytes `a<b "c"` followed by 0xFF become "a\u003cb \"c\"\ufffd".
void appendJsonString(std::string& out, std::string_view bytes);

}  // namespace brantholm
