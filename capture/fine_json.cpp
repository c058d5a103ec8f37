#include "capture/fine_json.h"

#include <cstddef>

#include "capture/escape_helpers.h"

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
    default:
      out += "\\u00";
      appendLowerHex(out, byte, 2);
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

void appendFineObject(std::string& out, const FineEvent& fine) {
  out += "{\"offence\":";
  appendJsonString(out, fine.Offence);
  out += ",\"amount\":";
  out += std::to_string(fine.Amount);
  out += '}';
}

// The body's size when no offence needs escaping: one allocation for the usual case.
std::size_t plainBodySize(std::span<const FineEvent> fines) {
  constexpr std::size_t kObjectFraming = sizeof(R"({"offence":"","amount":-9223372036854775808},)") - 1;
  std::size_t size = sizeof("[]\n") - 1;
  for (const FineEvent& fine : fines) size += kObjectFraming + fine.Offence.size();
  return size;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  appendQuoted(out, bytes, kPlainAscii, appendAsciiEscape, writeSequence);
}

std::string renderFinesJson(std::span<const FineEvent> fines) {
  std::string body;
  body.reserve(plainBodySize(fines));
  body += '[';
  for (std::size_t i = 0; i < fines.size(); ++i) {
    if (i > 0) body += ',';
    appendFineObject(body, fines[i]);
  }
  body += "]\n";
  return body;
}

}  // namespace brantholm
