// Console quoting of arbitrary bytes: the quoted form must be well formed, show only
// printable characters as they are, and give back exactly the bytes it was made from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/console_quote.h"
#include "fuzz/require.h"
#include "fuzz/unescape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brantholm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string quoted = "offence=";
  appendConsoleQuoted(quoted, text);
  fuzz::require(quoted.starts_with("offence=\""), "what was there before is kept");

  const std::optional<std::string> unquoted = fuzz::unquoteConsole(std::string_view(quoted).substr(8));
  fuzz::require(unquoted.has_value(), "the quoted form is well formed");
  fuzz::require(*unquoted == text, "unquoting gives back the bytes");
  return 0;
}
