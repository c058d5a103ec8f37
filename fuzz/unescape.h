#pragma once

#include <optional>
#include <string>
#include <string_view>

// Strict readers of the two escaped forms of text, written apart from the writers so
// that the fuzz targets can check what the writers produce.
namespace brantholm::fuzz {

// The bytes that a console-quoted text stands for, or nothing when `quoted` is not in
// the form the console quoting writes: between double quotes, valid UTF-8, only
// printable characters unescaped, \u and \U only for characters that are not printable.
std::optional<std::string> unquoteConsole(std::string_view quoted);

// The UTF-8 text of a JSON string literal, or nothing when `literal` is not a valid one
// (RFC 8259) or holds <, >, &, U+2028 or U+2029 unescaped.
std::optional<std::string> decodeHtmlSafeJsonString(std::string_view literal);

}  // namespace brantholm::fuzz
