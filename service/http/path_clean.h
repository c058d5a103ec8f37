#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brantholm {

// A request target split into its parts, still percent-encoded.
struct RequestTarget {
  std::string_view path;
  std::string_view query;  // without the '?'; empty when there is none
  // The host and port an absolute-form target names, as it names them; nothing in origin form.
  std::optional<std::string_view> authority = std::nullopt;
};

// Splits an origin-form ("/p?q") or absolute-form ("http://host/p?q") target.
// Anything else (no leading slash, "*", a bare authority) is rejected.
std::optional<RequestTarget> splitRequestTarget(std::string_view target);

// The bytes that the %XX escapes stand for; nullopt when an escape is cut short
// or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view encoded);

// The rooted path with doubled slashes and "." and ".." segments resolved; ".."
// never climbs above the root, and a trailing slash survives.
std::string cleanPath(std::string_view path);

// The path as it may appear in a URL: every byte outside the unreserved and
// sub-delimiter characters, ':', '@' and '/' becomes %XX.
std::string percentEncodePath(std::string_view path);

// A raw query made safe to repeat in a header: escapes are kept as they are and
// every byte a query may not hold (controls, spaces, non-ASCII) becomes %XX.
std::string percentEncodeQuery(std::string_view query);

}  // namespace brantholm
