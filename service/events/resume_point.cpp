#include "service/events/resume_point.h"

#include <string_view>

#include "service/http/path_clean.h"

namespace brantholm {
namespace {

// The decoded value of the first `name=value` parameter of a query.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view parameter = query.substr(0, end);
    if (parameter.size() > name.size() && parameter.starts_with(name) && parameter[name.size()] == '=') {
      return percentDecode(parameter.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lastEventIdOf(const ParsedRequest& request) {
  // A reconnecting EventSource repeats the target it was opened with, so the header,
  // which names the last event it really received, comes first.
  if (!request.lastEventId.empty()) return request.lastEventId;
  const std::optional<RequestTarget> target = splitRequestTarget(request.target);
  if (!target) return std::nullopt;
  return queryParameter(target->query, "after");
}

}  // namespace brantholm
