#include "service/events/event_json.h"
#include "text/json_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "tests/fine_events.h"
#include "tests/utf8_encoding.h"

namespace brantholm {
namespace {

std::string jsonString(std::string_view bytes) {
  std::string out;
  appendJsonString(out, bytes);
  return out;
}

struct EscapeCase {
  std::string bytes;
  std::string expected;  // without the surrounding quotes
};

void expectAllEscaped(std::span<const EscapeCase> cases) {
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(jsonString(c.bytes), "\"" + c.expected + "\"") << "input " << ::testing::PrintToString(c.bytes);
  }
}

TEST(JsonString, WritesTextAsItIs) {
  const EscapeCase cases[] = {
      {"", ""},
      {"Exceso de velocidad", "Exceso de velocidad"},
      {" !#$%'()*+,-./09:;=?@AZ[]^_`az{|}~", " !#$%'()*+,-./09:;=?@AZ[]^_`az{|}~"},
      {"\x7F", "\x7F"},
      {"Señal roja — 150 €", "Señal roja — 150 €"},
      {"\xF0\x9F\x9A\x93", "\xF0\x9F\x9A\x93"},  // U+1F693, four bytes
      // Valid but not printable: JSON has no reason to escape them.
      {"\xC2\x85\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF", "\xC2\x85\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},  // U+2027 and U+202A, beside the separators
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // a real U+FFFD
  };
  expectAllEscaped(cases);
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  const EscapeCase cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"/", "/"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string(1, '\0'), "\\u0000"},
      {"\a\v\x01\x0E\x1B\x1F", "\\u0007\\u000b\\u0001\\u000e\\u001b\\u001f"},
      {"say \"no\\yes\"\n", "say \\\"no\\\\yes\\\"\\n"},
  };
  expectAllEscaped(cases);
}

TEST(JsonString, EscapesWhatHtmlAndJavaScriptWouldTakeForMarkup) {
  const EscapeCase cases[] = {
      {"<script>", "\\u003cscript\\u003e"},
      {"Tom & Jerry", "Tom \\u0026 Jerry"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
      {"a\xE2\x80\xA8"
       "b",
       "a\\u2028b"},
  };
  expectAllEscaped(cases);
}

TEST(JsonString, ReplacesEachByteOutsideValidUtf8) {
  const EscapeCase cases[] = {
      {"\xFF", "\\ufffd"},
      {"\x80", "\\ufffd"},
      {"\xC3", "\\ufffd"},                                   // cut short
      {"\xC3(", "\\ufffd("},                                 //
      {"\xE2\x82", "\\ufffd\\ufffd"},                        //
      {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong /
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // past U+10FFFF
      {"Multa \xE9xito", "Multa \\ufffdxito"},               // Latin-1, not UTF-8
      {"\xE2\x82\xE2\x82\xAC<", "\\ufffd\\ufffd\xE2\x82\xAC\\u003c"},
  };
  expectAllEscaped(cases);
}

TEST(JsonString, WritesEveryOtherNonAsciiScalarValueAsItIs) {
  for (char32_t rune = 0x80; rune <= 0x10FFFF; ++rune) {
    if ((rune >= 0xD800 && rune <= 0xDFFF) || rune == 0x2028 || rune == 0x2029) continue;
    const std::string bytes = testutil::encodeUtf8(rune);
    ASSERT_EQ(jsonString(bytes), "\"" + bytes + "\"") << std::hex << "U+" << static_cast<unsigned>(rune);
  }
}

TEST(RenderFinesJson, WritesAnEmptyArrayWhenNothingIsPending) { EXPECT_EQ(renderFinesJson({}), "[]\n"); }

TEST(RenderFinesJson, WritesEachFineCompactlyInOrder) {
  const std::vector<GameplayEvent> fines = {
      testutil::fineEvent("Exceso de velocidad", 150),
      testutil::fineEvent("", 0),
      testutil::fineEvent("<semáforo>", -25),
      testutil::fineEvent("\xFF", std::numeric_limits<std::int64_t>::min()),
      testutil::fineEvent(std::string(32, 'x'), std::numeric_limits<std::int64_t>::max()),
  };
  EXPECT_EQ(renderFinesJson(fines),
            "[{\"offence\":\"Exceso de velocidad\",\"amount\":150},"
            "{\"offence\":\"\",\"amount\":0},"
            "{\"offence\":\"\\u003csemáforo\\u003e\",\"amount\":-25},"
            "{\"offence\":\"\\ufffd\",\"amount\":-9223372036854775808},"
            "{\"offence\":\"" +
                std::string(32, 'x') + "\",\"amount\":9223372036854775807}]\n");
}

}  // namespace
}  // namespace brantholm
