#include "text/console_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>

#include "text/unicode_printable.h"
#include "tests/utf8_encoding.h"

namespace brantholm {
namespace {

std::string consoleQuoted(std::string_view bytes) {
  std::string out;
  appendConsoleQuoted(out, bytes);
  return out;
}

struct QuoteCase {
  std::string bytes;
  std::string expected;  // without the surrounding quotes
};

void expectAllQuoted(std::span<const QuoteCase> cases) {
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(consoleQuoted(c.bytes), "\"" + c.expected + "\"") << "input " << ::testing::PrintToString(c.bytes);
  }
}

TEST(ConsoleQuote, WritesPrintableTextAsItIs) {
  const QuoteCase cases[] = {
      {"", ""},
      {"Exceso de velocidad", "Exceso de velocidad"},
      {" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
      {"Señal roja — 150 €", "Señal roja — 150 €"},
      {"ąčę ĳ ǅ ж ף ب ह 中文 한국어", "ąčę ĳ ǅ ж ף ب ह 中文 한국어"},
      {"e\xCC\x81", "e\xCC\x81"},                // e and a combining acute accent
      {"\xF0\x9F\x9A\x93", "\xF0\x9F\x9A\x93"},  // U+1F693, four bytes
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // U+FFFD itself is printable
  };
  expectAllQuoted(cases);
}

TEST(ConsoleQuote, EscapesQuotesBackslashesAndAsciiControls) {
  const QuoteCase cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"say \"no\\yes\"", "say \\\"no\\\\yes\\\""},
      {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {std::string(1, '\0'), "\\x00"},
      {"\x01\x06\x0E\x1B\x1F", "\\x01\\x06\\x0e\\x1b\\x1f"},
      {"\x7F", "\\x7f"},
      {"a\tb", "a\\tb"},
      {"'", "'"},
  };
  expectAllQuoted(cases);
}

TEST(ConsoleQuote, EscapesNonPrintableCharactersByCodePoint) {
  const QuoteCase cases[] = {
      {"\xC2\x80", "\\u0080"},              // C1 control
      {"\xC2\x9F", "\\u009f"},              //
      {"\xC2\xA0", "\\u00a0"},              // no-break space
      {"\xC2\xAD", "\\u00ad"},              // soft hyphen
      {"\xE2\x80\x8B", "\\u200b"},          // zero width space
      {"\xE2\x80\xA8", "\\u2028"},          // line separator
      {"\xE3\x80\x80", "\\u3000"},          // ideographic space
      {"\xEE\x80\x80", "\\ue000"},          // private use
      {"\xEF\xBB\xBF", "\\ufeff"},          // byte order mark
      {"\xEF\xBF\xBF", "\\uffff"},          // noncharacter
      {"\xF0\x9F\xBF\xBE", "\\U0001fffe"},  // noncharacter above the BMP
      {"\xF3\xA0\x80\x81", "\\U000e0001"},  // language tag
      {"\xF4\x8F\xBF\xBF", "\\U0010ffff"},  // the last code point
      {"a\xC2\xA0"
       "b",
       "a\\u00a0b"},
  };
  expectAllQuoted(cases);
}

TEST(ConsoleQuote, EscapesEachByteOutsideValidUtf8) {
  const QuoteCase cases[] = {
      {"\xFF", "\\xff"},
      {"\x80", "\\x80"},
      {"\xC3", "\\xc3"},                                   // cut short
      {"\xC3(", "\\xc3("},                                 //
      {"\xE2\x82", "\\xe2\\x82"},                          //
      {"\xC0\xAF", "\\xc0\\xaf"},                          // overlong /
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                 // surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},        // past U+10FFFF
      {"Multa \xE9xito", "Multa \\xe9xito"},               // Latin-1, not UTF-8
      {"\xE2\x82\xE2\x82\xAC", "\\xe2\\x82\xE2\x82\xAC"},  // a valid euro sign after the stray bytes
  };
  expectAllQuoted(cases);
}

TEST(ConsoleQuote, AppendsToWhatIsAlreadyThere) {
  std::string line = "offence=";
  appendConsoleQuoted(line, "a\nb");
  EXPECT_EQ(line, "offence=\"a\\nb\"");
}

// The quoted form, quotes included.
std::string expectedQuoted(char32_t rune) {
  if (isPrintable(rune)) return '"' + testutil::encodeUtf8(rune) + '"';
  char escape[16];
  std::snprintf(escape, sizeof escape, rune < 0x10000 ? "\"\\u%04x\"" : "\"\\U%08x\"", static_cast<unsigned>(rune));
  return escape;
}

TEST(ConsoleQuote, WritesEveryNonAsciiScalarValueAsItIsOrByCodePoint) {
  for (char32_t rune = 0x80; rune <= 0x10FFFF; ++rune) {
    if (rune >= 0xD800 && rune <= 0xDFFF) continue;
    ASSERT_EQ(consoleQuoted(testutil::encodeUtf8(rune)), expectedQuoted(rune))
        << std::hex << "U+" << static_cast<unsigned>(rune);
  }
}

}  // namespace
}  // namespace brantholm
