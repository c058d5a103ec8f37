// Request paths from arbitrary bytes: splitting and decoding must not crash, the clean
// path must be rooted and free of empty and dot segments, the encoded path must read
// back as its bytes, and a redirect must lead to a target that is not redirected again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "service/http/path_clean.h"
#include "service/http/router.h"

namespace {

using namespace brantholm;

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Only the characters a path keeps unescaped, and %XX in upper case.
bool holdsOnlyPathCharacters(std::string_view encoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (isAlnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos) continue;
    if (c != '%' || i + 2 >= encoded.size() || !isUpperHex(encoded[i + 1]) || !isUpperHex(encoded[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Printable ASCII without space: what a header value may repeat from a request.
bool isHeaderSafe(std::string_view value) {
  for (const char c : value) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Rooted, and every segment but a trailing empty one is a name other than "." or "..".
bool isClean(std::string_view path) {
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

void checkSplit(std::string_view target) {
  const std::optional<RequestTarget> parts = splitRequestTarget(target);
  if (!parts) return;
  fuzz::require(parts->path.empty() || parts->path.starts_with('/'), "the split path is empty or rooted");
  fuzz::require(parts->path.find('?') == std::string_view::npos, "the query starts at the first '?'");
  fuzz::require(!parts->authority || parts->authority->find_first_of("/?") == std::string_view::npos,
                "the authority ends at the first '/' or '?'");
  fuzz::require(parts->authority.has_value() == !target.starts_with('/'), "only an absolute form names an authority");
  const std::string withQuery = std::string(parts->path) + '?' + std::string(parts->query);
  fuzz::require(target.ends_with(withQuery) || (parts->query.empty() && target.ends_with(parts->path)),
                "the path and the query end the target");
}

void checkClean(std::string_view path) {
  const std::string clean = cleanPath(path);
  fuzz::require(isClean(clean), "the clean path is rooted, without empty or dot segments");
  fuzz::require(clean.ends_with('/') == (path.ends_with('/') || clean == "/"),
                "a trailing slash survives, and only the root gains one");
  fuzz::require(cleanPath(clean) == clean, "cleaning is idempotent");
  if (isClean(path)) fuzz::require(clean == path, "a clean path is left as it is");
}

void checkEncode(std::string_view bytes) {
  const std::string encoded = percentEncodePath(bytes);
  fuzz::require(holdsOnlyPathCharacters(encoded), "the encoded path holds only path characters and %XX");
  fuzz::require(percentDecode(encoded) == bytes, "the encoded path decodes to its bytes");
  fuzz::require(isHeaderSafe(percentEncodeQuery(bytes)), "the encoded query may be repeated in a header");
}

std::optional<std::string> locationOf(const Reply& reply) {
  for (const Header& header : reply.headers) {
    if (header.name == "Location") return std::string(header.value.view());
  }
  return std::nullopt;
}

void checkRedirect(std::string_view target) {
  static const RouteTable routes = {{"/fines", [] { return textReply(200, "[]"); }}};
  const Reply reply = routeRequest(routes, RequestHead{.method = "GET", .target = target});
  if (reply.status != 301) return;
  const std::optional<std::string> location = locationOf(reply);
  fuzz::require(location.has_value(), "a redirect names its Location");
  fuzz::require(isHeaderSafe(*location), "the Location may be sent in a header");
  const std::optional<RequestTarget> parts = splitRequestTarget(*location);
  fuzz::require(parts.has_value(), "the Location is a target the router reads");
  const std::optional<std::string> path = percentDecode(parts->path);
  fuzz::require(path.has_value() && cleanPath(*path) == *path, "the Location decodes to a clean path");
  fuzz::require(routeRequest(routes, RequestHead{.method = "GET", .target = *location}).status != 301,
                "the Location is not redirected again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkSplit(bytes);
  (void)percentDecode(bytes);
  checkClean(bytes);
  checkEncode(bytes);
  checkRedirect(bytes);
  return 0;
}
