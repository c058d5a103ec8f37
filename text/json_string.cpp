#include "text/json_string.h"

#include "text/escape_walk.h"

namespace brantholm {
namespace {

// ASCII written as it is: everything from the space up, 0x7F included, less the quote,
// the backslash, and <, > and & so that the body is safe inside HTML.
constexpr PlainBytes kPlainAscii = [] {
  PlainBytes plain{};
  for (unsigned byte = 0x20; byte < 0x80; ++byte) {
    plain[byte] = byte != '"' && byte != '\\' && byte != '<' && byte != '>' && byte != '&';
  }
  return plain;
}();

void appendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: out += "\\u00"; appendLowerHex(out, byte, 2);
  }
}

// U+2028 and U+2029 end a line in JavaScript source, so a raw one would break a script
// that embeds the body.
bool isLineSeparator(char32_t rune) { return rune == U'\u2028' || rune == U'\u2029'; }

// A valid character as it is, except the two line separators; \ufffd for a stray byte.
void writeSequence(std::string& out, std::string_view bytes, const Utf8Sequence& sequence) {
  if (!sequence.valid) {
    out += "\\ufffd";
  } else if (isLineSeparator(sequence.rune)) {
    out += "\\u";
    appendLowerHex(out, sequence.rune, 4);
  } else {
    out.append(bytes);
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  appendQuoted(out, bytes, kPlainAscii, appendAsciiEscape, writeSequence);
}

}  // namespace brantholm
