#pragma once

#include <string>
#include <string_view>

namespace brantholm {

// Between the UTF-16 that Windows' wide functions speak and the UTF-8 used everywhere
// else here. Unpaired surrogates and invalid bytes become U+FFFD.
std::string utf8FromUtf16(std::wstring_view wide);
std::wstring utf16FromUtf8(std::string_view utf8);

}  // namespace brantholm
