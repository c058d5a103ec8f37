#include "service/http/fetch_purpose.h"

#include <array>

#include <boost/beast/core/string.hpp>

#include "service/http/tokens.h"

namespace brantholm {
namespace {

constexpr std::array<std::string_view, 4> kPurposeFields = {"Sec-Purpose", "Purpose", "X-Purpose", "X-Moz"};
constexpr std::array<std::string_view, 3> kSpeculativeKinds = {"prefetch", "prerender", "preview"};

bool isSpeculativeKind(std::string_view item) {
  const std::string_view kind = trimBlanks(item.substr(0, item.find(';')));
  for (const std::string_view speculative : kSpeculativeKinds) {
    if (boost::beast::iequals(kind, speculative)) return true;
  }
  return false;
}

}  // namespace

bool isPurposeField(std::string_view name) {
  for (const std::string_view field : kPurposeFields) {
    if (boost::beast::iequals(name, field)) return true;
  }
  return false;
}

bool marksSpeculation(std::string_view value) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    if (isSpeculativeKind(value.substr(start, comma - start))) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace brantholm
