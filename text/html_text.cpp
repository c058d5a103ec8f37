#include "text/html_text.h"

#include "text/utf8.h"

namespace brantholm {
namespace {

std::string_view referenceFor(char byte) {
  switch (byte) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
  }
}

}  // namespace

void appendHtmlText(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    std::size_t width = 1;
    if (first >= 0x80) {
      const Utf8Sequence sequence = decodeUtf8(bytes);
      width = sequence.width;
      out += sequence.valid ? bytes.substr(0, width) : std::string_view("\xEF\xBF\xBD");
    } else if (const std::string_view reference = referenceFor(bytes[0]); !reference.empty()) {
      out += reference;
    } else {
      out += bytes[0];
    }
    bytes.remove_prefix(width);
  }
}

}  // namespace brantholm
