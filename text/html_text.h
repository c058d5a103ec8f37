#pragma once

#include <string>
#include <string_view>

namespace brantholm {

// Appends `bytes` as text of an HTML element or a quoted attribute: the five characters
// that markup gives a meaning to as references, and U+FFFD for each byte that is not
// part of a valid UTF-8 sequence.
void appendHtmlText(std::string& out, std::string_view bytes);

}  // namespace brantholm
