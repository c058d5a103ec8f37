#include "service/events/event_filter.h"

#include <algorithm>
#include <string>

#include "service/http/query_parameter.h"
#include "service/http/path_clean.h"

namespace brantholm {
namespace {

std::optional<EventTypeSet> typesNamed(std::string_view name) {
  if (name == "all") return kAllEventTypes;
  const auto known = std::ranges::find(kEventKinds, name, &EventKind::name);
  if (known == kEventKinds.end()) return std::nullopt;
  return setOf(known->type);
}

}  // namespace

std::optional<EventTypeSet> parseEventTypes(std::string_view list) {
  EventTypeSet types = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) {
      const std::optional<EventTypeSet> named = typesNamed(name);
      if (!named) return std::nullopt;
      types |= *named;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return types == 0 ? kFinesOnly : types;
}

std::optional<EventTypeSet> eventTypesAsked(std::string_view target) {
  const std::optional<RequestTarget> parts = splitRequestTarget(target);
  if (!parts) return std::nullopt;
  const std::optional<std::string_view> list = queryParameter(parts->query, "events");
  if (!list) return kFinesOnly;
  const std::optional<std::string> decoded = percentDecode(*list);
  if (!decoded) return std::nullopt;
  return parseEventTypes(*decoded);
}

}  // namespace brantholm
