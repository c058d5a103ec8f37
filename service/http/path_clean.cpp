#include "service/http/path_clean.h"

#include <algorithm>

namespace brantholm {
namespace {

constexpr std::string_view kUpperHex = "0123456789ABCDEF";

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// RFC 3986 unreserved, sub-delims, ':', '@' and '/': what a path keeps unescaped.
bool isPathChar(char c) {
  return isAlpha(c) || isDigit(c) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

bool isQueryChar(char c) { return isPathChar(c) || c == '?' || c == '%'; }

template <typename Keep>
std::string percentEncode(std::string_view bytes, Keep keep) {
  std::string encoded;
  encoded.reserve(bytes.size());
  for (const char c : bytes) {
    if (keep(c)) {
      encoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kUpperHex[byte >> 4];
    encoded += kUpperHex[byte & 0xF];
  }
  return encoded;
}

// The authority of an absolute-form target ("scheme://authority..."), or nothing.
std::optional<std::string_view> absoluteAuthority(std::string_view target) {
  const std::size_t separator = target.find("://");
  if (separator == 0 || separator == std::string_view::npos || !isAlpha(target.front())) return std::nullopt;
  for (const char c : target.substr(0, separator)) {
    if (!isSchemeChar(c)) return std::nullopt;
  }
  const std::string_view rest = target.substr(separator + 3);
  return rest.substr(0, rest.find_first_of("/?"));
}

}  // namespace

std::optional<RequestTarget> splitRequestTarget(std::string_view target) {
  std::optional<std::string_view> authority;
  if (!target.starts_with('/')) {
    authority = absoluteAuthority(target);
    if (!authority) return std::nullopt;
    target.remove_prefix(static_cast<std::size_t>(authority->data() + authority->size() - target.data()));
  }
  const std::size_t questionMark = target.find('?');
  if (questionMark == std::string_view::npos) return RequestTarget{target, {}, authority};
  return RequestTarget{target.substr(0, questionMark), target.substr(questionMark + 1), authority};
}

std::optional<std::string> percentDecode(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const std::optional<int> high = hexValue(encoded[i + 1]);
    const std::optional<int> low = hexValue(encoded[i + 2]);
    if (!high || !low) return std::nullopt;
    decoded += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  return decoded;
}

std::string cleanPath(std::string_view path) {
  // Built in place, segment by segment: a ".." takes back the last segment kept.
  std::string clean;
  clean.reserve(path.size() + 1);
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!clean.empty()) clean.resize(clean.rfind('/'));
    } else if (!segment.empty() && segment != ".") {
      clean += '/';
      clean += segment;
    }
    start = end + 1;
  }
  if (clean.empty() || path.ends_with('/')) clean += '/';
  return clean;
}

std::string percentEncodePath(std::string_view path) { return percentEncode(path, isPathChar); }

std::string percentEncodeQuery(std::string_view query) { return percentEncode(query, isQueryChar); }

}  // namespace brantholm
