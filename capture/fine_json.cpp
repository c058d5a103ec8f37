#include "capture/fine_json.h"

#include <cstddef>

#include "capture/escape_helpers.h"
#include "capture/utf8.h"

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

// Appends the escaped form of the run of plain ASCII, or else of the one character or
// stray byte, at the front of `bytes`; returns how many bytes it took.
std::size_t appendEscapedPrefix(std::string& out, std::string_view bytes) {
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
    out += "\\ufffd";
  } else if (isLineSeparator(sequence.rune)) {
    out += "\\u";
    appendLowerHex(out, sequence.rune, 4);
  } else {
    out.append(bytes.substr(0, sequence.width));
  }
  return sequence.width;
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
  out += '"';
  while (!bytes.empty()) bytes.remove_prefix(appendEscapedPrefix(out, bytes));
  out += '"';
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
