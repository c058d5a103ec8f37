#include "text/console_quote.h"

#include "text/escape_walk.h"
#include "text/unicode_printable.h"

namespace brantholm {
namespace {

// ASCII written as it is: the printable range less the quote and the backslash.
constexpr PlainBytes kPlainAscii = [] {
  PlainBytes plain{};
  for (unsigned byte = 0x20; byte < 0x7F; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

void appendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: out += "\\x"; appendLowerHex(out, byte, 2);
  }
}

void appendRuneEscape(std::string& out, char32_t rune) {
  const bool basic = rune < 0x10000;
  out += basic ? "\\u" : "\\U";
  appendLowerHex(out, rune, basic ? 4 : 8);
}

// A character the console shows as it is, an escape of the character, or one of the
// stray byte.
void writeSequence(std::string& out, std::string_view bytes, const Utf8Sequence& sequence) {
  if (!sequence.valid) {
    out += "\\x";
    appendLowerHex(out, static_cast<unsigned char>(bytes[0]), 2);
  } else if (isPrintable(sequence.rune)) {
    out.append(bytes);
  } else {
    appendRuneEscape(out, sequence.rune);
  }
}

}  // namespace

void appendConsoleQuoted(std::string& out, std::string_view bytes) {
  appendQuoted(out, bytes, kPlainAscii, appendAsciiEscape, writeSequence);
}

}  // namespace brantholm
