#include "service/events/resume_point.h"

#include <string_view>

#include "service/http/query_parameter.h"
#include "service/http/path_clean.h"

namespace brantholm {

std::optional<std::string> lastEventIdOf(const RequestHead& head) {
  // A reconnecting EventSource repeats the target it was opened with, so the header,
  // which names the last event it really received, comes first.
  if (!head.lastEventId.empty()) return std::string(head.lastEventId);
  const std::optional<RequestTarget> target = splitRequestTarget(head.target);
  if (!target) return std::nullopt;
  const std::optional<std::string_view> after = queryParameter(target->query, "after");
  // A client that appends its last id before it has one sends an empty one: it is new.
  if (!after || after->empty()) return std::nullopt;
  return percentDecode(*after);
}

}  // namespace brantholm
