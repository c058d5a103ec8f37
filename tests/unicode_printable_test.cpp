#include "text/unicode_printable.h"

#include <gtest/gtest.h>

namespace brantholm {
namespace {

struct PrintableCase {
  char32_t rune;
  bool printable;
  const char* what;
};

// The table's own completeness is checked against UnicodeData.txt by the
// printable_table_is_current test; these cases pin the rule and the edges of the search.
TEST(IsPrintable, FollowsTheGeneralCategory) {
  const PrintableCase cases[] = {
      {0x0000, false, "first code point, a control"},
      {0x001F, false, "control"},
      {0x0020, true, "the ASCII space"},
      {0x0041, true, "letter"},
      {0x007E, true, "last printable ASCII"},
      {0x007F, false, "delete"},
      {0x0085, false, "C1 control"},
      {0x00A0, false, "no-break space, a separator"},
      {0x00A1, true, "inverted exclamation mark"},
      {0x00AD, false, "soft hyphen, a format character"},
      {0x00E9, true, "e with acute"},
      {0x0301, true, "combining acute accent, a mark"},
      {0x0378, false, "unassigned, inside the Greek block"},
      {0x0660, true, "Arabic-Indic digit zero, a number"},
      {0x200B, false, "zero width space, a format character"},
      {0x2014, true, "em dash, punctuation"},
      {0x2028, false, "line separator"},
      {0x2029, false, "paragraph separator"},
      {0x20AC, true, "euro sign, a symbol"},
      {0x3000, false, "ideographic space"},
      {0x4E00, true, "CJK ideograph, listed in UnicodeData.txt as a range"},
      {0x9FFF, true, "last of that range"},
      {0xD800, false, "surrogate"},
      {0xE000, false, "private use"},
      {0xFEFF, false, "byte order mark, a format character"},
      {0xFFFD, true, "replacement character"},
      {0xFFFF, false, "noncharacter"},
      {0x1F600, true, "emoji"},
      {0x1F6DC, true, "wireless symbol, new in Unicode 15.0"},
      {0x11F00, true, "Kawi sign, new in Unicode 15.0"},
      {0x1FFFE, false, "noncharacter"},
      {0x20000, true, "first CJK Extension B ideograph"},
      {0x323AF, true, "last CJK Extension H ideograph, the last range of letters"},
      {0x323B0, false, "unassigned after it"},
      {0xE0001, false, "language tag, a format character"},
      {0xE0100, true, "variation selector 17, a mark"},
      {0xE01EF, true, "variation selector 256, the last printable code point"},
      {0xF0000, false, "supplementary private use"},
      {0x10FFFF, false, "last code point"},
  };
  for (const PrintableCase& c : cases) {
    EXPECT_EQ(isPrintable(c.rune), c.printable) << std::hex << "U+" << static_cast<unsigned>(c.rune) << ", " << c.what;
  }
}

}  // namespace
}  // namespace brantholm
