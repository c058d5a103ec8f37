#pragma once

#include <optional>
#include <string_view>

namespace brantholm {

// The value of the first `name=value` parameter of a query, as sent: still
// percent-encoded. Nothing when no parameter has that name.
[[nodiscard]] std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name);

// The same, the name's ASCII letters matched in any case, as the pages take their options.
[[nodiscard]] std::optional<std::string_view> queryParameterInAnyCase(std::string_view query, std::string_view name);

}  // namespace brantholm
