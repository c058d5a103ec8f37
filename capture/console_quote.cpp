#include "capture/console_quote.h"

#include <cstddef>

#include "capture/escape_helpers.h"
#include "capture/unicode_printable.h"
#include "capture/utf8.h"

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
    default:
      out += "\\x";
      appendLowerHex(out, byte, 2);
  }
}

void appendRuneEscape(std::string& out, char32_t rune) {
  const bool basic = rune < 0x10000;
  out += basic ? "\\u" : "\\U";
  appendLowerHex(out, rune, basic ? 4 : 8);
}

// Appends the quoted form of the run of plain ASCII, or else of the one character or
// stray byte, at the front of `bytes`; returns how many bytes it took.
std::size_t appendQuotedPrefix(std::string& out, std::string_view bytes) {
  if (const std::size_t plain = countPlain(bytes, kPlainAscii); plain > 0) {
    out.append(bytes.substr(0, plain));
    return plain;
  }
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first < 0x80) {
    appendAsciiEscape(out, first);
    return 1;
  }
  const Utf8Sequence sequence = decodeUtf8(bytes);
  if (!sequence.valid) {
    out += "\\x";
    appendLowerHex(out, first, 2);
  } else if (isPrintable(sequence.rune)) {
    out.append(bytes.substr(0, sequence.width));
  } else {
    appendRuneEscape(out, sequence.rune);
  }
  return sequence.width;
}

}  // namespace

void appendConsoleQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  while (!bytes.empty()) bytes.remove_prefix(appendQuotedPrefix(out, bytes));
  out += '"';
}

}  // namespace brantholm
