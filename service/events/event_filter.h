#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/container/static_vector.hpp>

#include "service/events/event_types.h"

namespace brantholm {

// A refusal echoes this many of the words a list does not know, and this many bytes of
// each: whatever the list, its answer stays short.
inline constexpr std::size_t kMostUnknownWordsEchoed = 8;
inline constexpr std::size_t kMostBytesEchoedOfAWord = 32;

// What a subscriber's `events` list names.
struct EventTypeList {
  EventTypeSet types = 0;
  // The words that name no type, trimmed, each once whatever its case, in the order
  // given; views into the list. Only the first ones are kept.
  boost::container::static_vector<std::string_view, kMostUnknownWordsEchoed> unknownWords;
  bool moreUnknownWords = false;
};

// The gameplay event types a comma list names: each kind's name or its plural, or `all`,
// in any case, with blanks around them. Repeats count once; empty names are skipped, and
// a list of none is the fines alone.
[[nodiscard]] EventTypeList parseEventTypes(std::string_view list);

// The one line that refuses a list's unknown words: each JSON-quoted, then every name a
// list takes, for example
// `unknown event type in events=: "finez", "tol"; accepted: fine, toll, ..., all`.
// A word cut short ends in "…" within its quotes, and ", …" follows the last word echoed
// when there were more.
[[nodiscard]] std::string unknownEventTypesText(const EventTypeList& list);

// What the `events` parameter (its name in any case) of a request's target asks for.
struct EventTypesAsked {
  EventTypeSet types = kFinesOnly;
  // The answer's text when the list names a word that is no type or cannot be decoded.
  std::optional<std::string> refusal;
};

// The fines alone without the parameter; a list that cannot be decoded is refused as one
// unknown word, as sent.
[[nodiscard]] EventTypesAsked eventTypesAsked(std::string_view target);

}  // namespace brantholm
