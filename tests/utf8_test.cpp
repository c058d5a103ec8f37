#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace brantholm
