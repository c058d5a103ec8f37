#include "service/http/query_parameter.h"

#include <functional>

#include <boost/beast/core/string.hpp>

namespace brantholm {
namespace {

template <typename SameName>
std::optional<std::string_view> firstValueNamed(std::string_view query, std::string_view name, SameName sameName) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view parameter = query.substr(0, end);
    if (parameter.size() > name.size() && sameName(parameter.substr(0, name.size()), name) &&
        parameter[name.size()] == '=') {
      return parameter.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name) {
  return firstValueNamed(query, name, std::equal_to<>());
}

std::optional<std::string_view> queryParameterInAnyCase(std::string_view query, std::string_view name) {
  return firstValueNamed(query, name,
                         [](std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); });
}

}  // namespace brantholm
