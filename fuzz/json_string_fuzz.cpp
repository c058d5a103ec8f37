// JSON escaping of arbitrary bytes: the result must be a valid, HTML-safe JSON string
// that reads back as the bytes, with one U+FFFD for each byte outside valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/json_string.h"
#include "text/utf8.h"
#include "fuzz/require.h"
#include "fuzz/unescape.h"

namespace {

std::string withStrayBytesReplaced(std::string_view text) {
  std::string replaced;
  while (!text.empty()) {
    const brantholm::Utf8Sequence sequence = brantholm::decodeUtf8(text);
    replaced += sequence.valid ? text.substr(0, sequence.width) : "\xEF\xBF\xBD";
    text.remove_prefix(sequence.width);
  }
  return replaced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brantholm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string literal = "[";
  appendJsonString(literal, text);
  fuzz::require(literal.starts_with("[\""), "what was there before is kept");

  const std::optional<std::string> decoded = fuzz::decodeHtmlSafeJsonString(std::string_view(literal).substr(1));
  fuzz::require(decoded.has_value(), "the result is a valid, HTML-safe JSON string");
  fuzz::require(*decoded == withStrayBytesReplaced(text), "it reads back as the bytes, stray bytes replaced");
  return 0;
}
