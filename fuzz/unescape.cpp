#include "fuzz/unescape.h"

#include <cstdint>

#include "text/unicode_printable.h"
#include "text/utf8.h"
#include "tests/utf8_encoding.h"

namespace brantholm::fuzz {
namespace {

using testutil::encodeUtf8;

// Strips the quotes around a literal.
std::optional<std::string_view> quotedBody(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  return quoted.substr(1, quoted.size() - 2);
}

// Reads exactly `digits` lower-case hexadecimal digits at the front of `text` and
// removes them.
std::optional<std::uint32_t> takeLowerHex(std::string_view& text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char digit = text[i];
    const bool decimal = digit >= '0' && digit <= '9';
    if (!decimal && !(digit >= 'a' && digit <= 'f')) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(decimal ? digit - '0' : digit - 'a' + 10);
  }
  text.remove_prefix(digits);
  return value;
}

// Removes one valid UTF-8 character from the front of `text` and returns it.
std::optional<char32_t> takeRune(std::string_view& text) {
  const Utf8Sequence sequence = decodeUtf8(text);
  if (!sequence.valid) return std::nullopt;
  text.remove_prefix(sequence.width);
  return sequence.rune;
}

bool isScalarValue(char32_t rune) { return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF); }

std::optional<char> namedConsoleEscape(char name) {
  switch (name) {
    case '"': return '"';
    case '\\': return '\\';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return std::nullopt;
  }
}

// \x stands for a control, DEL or a byte outside UTF-8, never for what has a shorter form.
bool isByteEscapeTarget(std::uint32_t byte) {
  return (byte < 0x20 && !namedConsoleEscape(static_cast<char>(byte))) || byte >= 0x7F;
}

std::optional<std::string> unescapeConsole(std::string_view& body) {
  const char name = body.front();
  body.remove_prefix(1);
  if (std::optional<char> named = namedConsoleEscape(name)) return std::string(1, *named);
  if (name == 'x') {
    const std::optional<std::uint32_t> byte = takeLowerHex(body, 2);
    if (!byte || !isByteEscapeTarget(*byte)) return std::nullopt;
    return std::string(1, static_cast<char>(*byte));
  }
  if (name != 'u' && name != 'U') return std::nullopt;
  const std::optional<std::uint32_t> rune = takeLowerHex(body, name == 'u' ? 4 : 8);
  if (!rune || *rune < 0x80 || !isScalarValue(*rune) || isPrintable(*rune)) return std::nullopt;
  if ((name == 'U') != (*rune >= 0x10000)) return std::nullopt;
  return encodeUtf8(*rune);
}

std::optional<char> namedJsonEscape(char name) {
  switch (name) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// The writer never splits a character into a surrogate pair: it has no need to.
std::optional<std::string> unescapeJson(std::string_view& body) {
  const char name = body.front();
  body.remove_prefix(1);
  if (std::optional<char> named = namedJsonEscape(name)) return std::string(1, *named);
  if (name != 'u') return std::nullopt;
  const std::optional<std::uint32_t> rune = takeLowerHex(body, 4);
  if (!rune || !isScalarValue(*rune)) return std::nullopt;
  return encodeUtf8(*rune);
}

bool isRawConsoleRune(char32_t rune) { return rune != '"' && rune != '\\' && isPrintable(rune); }

bool isRawJsonRune(char32_t rune) {
  return rune >= 0x20 && rune != '"' && rune != '\\' && rune != '<' && rune != '>' && rune != '&' && rune != 0x2028 &&
         rune != 0x2029;
}

// Reads the body of a literal: raw characters that `isRaw` allows, and escapes that
// `unescape` reads after their backslash.
template <typename IsRaw, typename Unescape>
std::optional<std::string> readBody(std::string_view body, IsRaw isRaw, Unescape unescape) {
  std::string text;
  while (!body.empty()) {
    if (body.front() == '\\' && body.size() > 1) {
      body.remove_prefix(1);
      const std::optional<std::string> escaped = unescape(body);
      if (!escaped) return std::nullopt;
      text += *escaped;
      continue;
    }
    const std::string_view before = body;
    const std::optional<char32_t> rune = takeRune(body);
    if (!rune || !isRaw(*rune)) return std::nullopt;
    text += before.substr(0, before.size() - body.size());
  }
  return text;
}

}  // namespace

std::optional<std::string> unquoteConsole(std::string_view quoted) {
  const std::optional<std::string_view> body = quotedBody(quoted);
  if (!body) return std::nullopt;
  return readBody(*body, isRawConsoleRune, unescapeConsole);
}

std::optional<std::string> decodeHtmlSafeJsonString(std::string_view literal) {
  const std::optional<std::string_view> body = quotedBody(literal);
  if (!body) return std::nullopt;
  return readBody(*body, isRawJsonRune, unescapeJson);
}

}  // namespace brantholm::fuzz
