#include "text/unicode_printable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace brantholm {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kPrintable[] = {
#include "text/unicode_printable_table.inc"
};

constexpr bool isAscendingAndDisjoint() {
  for (std::size_t i = 0; i < std::size(kPrintable); ++i) {
    if (kPrintable[i].first > kPrintable[i].last) return false;
    if (i > 0 && kPrintable[i - 1].last >= kPrintable[i].first) return false;
  }
  return true;
}
static_assert(isAscendingAndDisjoint(), "the binary search below relies on it");

}  // namespace

bool isPrintable(char32_t rune) {
  // The first range that does not end before the rune holds it, if any range does.
  const auto* range =
      std::lower_bound(std::begin(kPrintable), std::end(kPrintable), rune,
                       [](const CodePointRange& candidate, char32_t value) { return candidate.last < value; });
  return range != std::end(kPrintable) && range->first <= rune;
}

}  // namespace brantholm
