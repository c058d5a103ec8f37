#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "service/events/event_types.h"

namespace brantholm {

namespace event_filter_text {

inline constexpr std::string_view kBefore = "unknown event type in events=; accepted: ";
inline constexpr std::string_view kAfter = "all\n";
inline constexpr std::string_view kBetween = ", ";

consteval std::size_t unknownTypeTextSize() {
  std::size_t size = kBefore.size() + kAfter.size();
  for (const EventKind& kind : kEventKinds) size += kind.name.size() + kBetween.size();
  return size;
}

// Every name a list takes, each kind's and `all`; zero-terminated, a constant.
struct UnknownTypeText {
  char chars[unknownTypeTextSize() + 1] = {};
};

consteval UnknownTypeText unknownTypeText() {
  UnknownTypeText text;
  char* out = text.chars;
  const auto append = [&out](std::string_view part) {
    for (const char c : part) *out++ = c;
  };
  append(kBefore);
  for (const EventKind& kind : kEventKinds) {
    append(kind.name);
    append(kBetween);
  }
  append(kAfter);
  return text;
}

inline constexpr UnknownTypeText kUnknownTypeText = unknownTypeText();

}  // namespace event_filter_text

// The answer's text to a subscriber that names an event type there is not.
inline constexpr const auto& kUnknownEventTypeText = event_filter_text::kUnknownTypeText.chars;

// The gameplay event types a comma list names: their names, or `all`. Repeats count
// once; empty names are skipped, and a list of none is the fines alone. Nothing when
// a name is unknown.
[[nodiscard]] std::optional<EventTypeSet> parseEventTypes(std::string_view list);

// The event types the `events` parameter of a request's target asks for: the fines alone
// without it. Nothing when the list cannot be read or names an unknown type.
[[nodiscard]] std::optional<EventTypeSet> eventTypesAsked(std::string_view target);

}  // namespace brantholm
