#pragma once

#include <string_view>

namespace brantholm {

// The pieces of HTTP's header grammar that the server checks by hand.

// The text without the spaces and tabs that HTTP allows around a header value.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);

// Whether `text` is a token: a header name, a method, a list element.
[[nodiscard]] bool isToken(std::string_view text);

// Whether `value` is a comma-separated list of tokens, each with optional blanks around it.
[[nodiscard]] bool isTokenList(std::string_view value);

}  // namespace brantholm
