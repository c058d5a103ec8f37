#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/utf8_encoding.h"

namespace brantholm {
namespace {

using testutil::encodeUtf8;

TEST(DecodeUtf8, AcceptsEveryScalarValueInItsShortestForm) {
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    if (rune >= 0xD800 && rune <= 0xDFFF) continue;
    const std::string bytes = encodeUtf8(rune) + "\x80";  // a stray byte after must not be taken
    const Utf8Sequence sequence = decodeUtf8(bytes);
    ASSERT_TRUE(sequence.valid) << std::hex << static_cast<unsigned>(rune);
    ASSERT_EQ(sequence.rune, rune);
    ASSERT_EQ(sequence.width, bytes.size() - 1);
  }
}

::testing::AssertionResult isOneStrayByte(const std::string& bytes) {
  const Utf8Sequence sequence = decodeUtf8(bytes);
  if (!sequence.valid && sequence.width == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ::testing::PrintToString(bytes) << " decoded as U+" << std::hex
                                       << static_cast<unsigned>(sequence.rune) << ", width " << sequence.width;
}

TEST(DecodeUtf8, RejectsLongerFormsThanNeeded) {
  for (char32_t rune = 0; rune < 0x10000; ++rune) {
    if (rune < 0x80) {
      ASSERT_TRUE(isOneStrayByte(encodeUtf8(rune, 2)));
    }
    if (rune < 0x800) {
      ASSERT_TRUE(isOneStrayByte(encodeUtf8(rune, 3)));
    }
    ASSERT_TRUE(isOneStrayByte(encodeUtf8(rune, 4)));
  }
}

TEST(DecodeUtf8, RejectsSurrogatesAndValuesPastU10FFFF) {
  for (char32_t rune = 0xD800; rune <= 0xDFFF; ++rune) ASSERT_TRUE(isOneStrayByte(encodeUtf8(rune, 3)));
  // The four-byte layout reaches U+1FFFFF.
  for (char32_t rune = 0x110000; rune <= 0x1FFFFF; ++rune) ASSERT_TRUE(isOneStrayByte(encodeUtf8(rune, 4)));
}

TEST(DecodeUtf8, TakesOneByteOfEveryOtherMalformedSequence) {
  const std::string cases[] = {
      "\x80",                  // continuation bytes without a lead
      "\xBF\x80",              //
      "\xC3",                  // cut short by the end of the text
      "\xE2\x82",              //
      "\xF0\x9F\x98",          //
      "\xC3(",                 // a lead byte followed by ASCII
      "\xE2\x28\xA1",          //
      "\xE2\x82\x28",          // a bad third byte
      "\xF0\x9F\x98\x28",      // a bad fourth byte
      "\xF0\x9F\xC3\xA9",      // a new lead byte where a continuation belongs
      "\xF5\x80\x80\x80",      // bytes that never occur in UTF-8
      "\xF8\x88\x80\x80\x80",  //
      "\xFE",                  //
      "\xFF",                  //
  };
  for (const std::string& bytes : cases) EXPECT_TRUE(isOneStrayByte(bytes));
}

// The checker must judge text split anywhere as it judges the whole.
bool decodesWhole(std::string_view text) {
  for (Utf8Sequence sequence; !text.empty(); text.remove_prefix(sequence.width)) {
    if (!(sequence = decodeUtf8(text)).valid) return false;
  }
  return true;
}

TEST(Utf8Checker, JudgesTextSplitAnywhereAsTheWhole) {
  const std::string cases[] = {
      "",                          // valid
      "Multa: 120 €",              //
      "\xF0\x9F\x9A\x9A camión",   //
      "\xED\x9F\xBF\xEE\x80\x80",  // either side of the surrogates
      "\xF4\x8F\xBF\xBF",          // U+10FFFF
      "ok\xC3",                    // cut short by the end
      "ok\xF0\x9F\x98",            //
      "\xE2\x82(",                 // broken inside a sequence
      "\xE0\x9F\x80",              // overlong
      "\xED\xA0\x80",              // a surrogate
      "\xF4\x90\x80\x80",          // past U+10FFFF
      "\x80 stray",                //
      "\xC0\xAF",                  //
  };
  for (const std::string& text : cases) {
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        Utf8Checker checker;
        const bool valid = checker.write(text.substr(0, first)) && checker.write(text.substr(first, second - first)) &&
                           checker.write(text.substr(second)) && checker.finish();
        ASSERT_EQ(valid, decodesWhole(text))
            << ::testing::PrintToString(text) << " split at " << first << ", " << second;
      }
    }
    EXPECT_EQ(isValidUtf8(text), decodesWhole(text)) << ::testing::PrintToString(text);
  }
}

TEST(Utf8Checker, StartsAfreshAfterFinish) {
  Utf8Checker checker;
  EXPECT_TRUE(checker.write("\xC3"));
  EXPECT_FALSE(checker.finish()) << "a message may not end inside a sequence";
  EXPECT_FALSE(checker.write("\xA9")) << "the sequence begun before is forgotten";
}

}  // namespace
}  // namespace brantholm
