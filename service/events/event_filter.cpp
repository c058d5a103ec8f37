#include "service/events/event_filter.h"

#include <algorithm>
#include <array>

#include <boost/beast/core/string.hpp>

#include "service/http/path_clean.h"
#include "service/http/query_parameter.h"
#include "service/http/tokens.h"
#include "text/json_string.h"

namespace brantholm {
namespace {

constexpr std::string_view kAll = "all";
constexpr std::string_view kEllipsis = "…";

bool sameInAnyCase(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

constexpr bool isVowel(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

// English's rule for the kinds' names: "ferry" gives "ferries", "toll" gives "tolls".
bool isPluralOf(std::string_view word, std::string_view name) {
  const bool consonantThenY = name.size() >= 2 && name.back() == 'y' && !isVowel(name[name.size() - 2]);
  const std::string_view stem = consonantThenY ? name.substr(0, name.size() - 1) : name;
  const std::string_view ending = consonantThenY ? "ies" : "s";
  return word.size() == stem.size() + ending.size() && sameInAnyCase(word.substr(0, stem.size()), stem) &&
         sameInAnyCase(word.substr(stem.size()), ending);
}

std::optional<EventTypeSet> typesNamed(std::string_view word) {
  if (sameInAnyCase(word, kAll)) return kAllEventTypes;
  for (const EventKind& kind : kEventKinds) {
    if (sameInAnyCase(word, kind.name) || isPluralOf(word, kind.name)) return setOf(kind.type);
  }
  return std::nullopt;
}

void noteUnknown(EventTypeList& list, std::string_view word) {
  const auto sameWord = [word](std::string_view known) { return sameInAnyCase(known, word); };
  if (std::ranges::any_of(list.unknownWords, sameWord)) return;
  if (list.unknownWords.size() == list.unknownWords.capacity()) {
    list.moreUnknownWords = true;
    return;
  }
  list.unknownWords.push_back(word);
}

constexpr std::string_view kBefore = "unknown event type in events=: ";
constexpr std::string_view kAccepted = "; accepted: ";
constexpr std::string_view kBetween = ", ";

consteval std::size_t acceptedTextSize() {
  std::size_t size = kAccepted.size() + kAll.size() + 1;
  for (const EventKind& kind : kEventKinds) size += kind.name.size() + kBetween.size();
  return size;
}

// Every name a list takes, each kind's and `all`, from the table of kinds.
constexpr auto kAcceptedText = [] {
  std::array<char, acceptedTextSize()> text{};
  auto out = text.begin();
  const auto append = [&out](std::string_view part) { out = std::ranges::copy(part, out).out; };
  append(kAccepted);
  for (const EventKind& kind : kEventKinds) {
    append(kind.name);
    append(kBetween);
  }
  append(kAll);
  append("\n");
  return text;
}();

// The word's first bytes, cut where a character starts, and an ellipsis when cut.
void appendEchoOf(std::string& out, std::string_view word) {
  if (word.size() <= kMostBytesEchoedOfAWord) return appendJsonString(out, word);
  std::size_t kept = kMostBytesEchoedOfAWord;
  while (kept > 0 && (static_cast<unsigned char>(word[kept]) & 0xC0) == 0x80) --kept;
  std::array<char, kMostBytesEchoedOfAWord + kEllipsis.size()> cut{};
  const auto end = std::ranges::copy(kEllipsis, std::ranges::copy(word.substr(0, kept), cut.begin()).out).out;
  appendJsonString(out, std::string_view(cut.begin(), end));
}

// JSON escaping writes at most six bytes for each byte it is given.
constexpr std::size_t kLongestRefusal =
    kBefore.size() + kAcceptedText.size() + kBetween.size() + kEllipsis.size() +
    kMostUnknownWordsEchoed * (kBetween.size() + 2 + 6 * (kMostBytesEchoedOfAWord + kEllipsis.size()));

// A query's value as a form sends it, where `+` stands for a blank.
std::optional<std::string> decodedValue(std::string_view value) {
  std::string blanksDecoded(value);
  std::ranges::replace(blanksDecoded, '+', ' ');
  return percentDecode(blanksDecoded);
}

}  // namespace

EventTypeList parseEventTypes(std::string_view list) {
  EventTypeList parsed;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view word = trimBlanks(list.substr(0, comma));
    if (!word.empty()) {
      const std::optional<EventTypeSet> named = typesNamed(word);
      if (named) {
        parsed.types |= *named;
      } else {
        noteUnknown(parsed, word);
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (parsed.types == 0) parsed.types = kFinesOnly;
  return parsed;
}

std::string unknownEventTypesText(const EventTypeList& list) {
  std::string text;
  text.reserve(kLongestRefusal);
  text += kBefore;
  for (std::size_t i = 0; i < list.unknownWords.size(); ++i) {
    if (i > 0) text += kBetween;
    appendEchoOf(text, list.unknownWords[i]);
  }
  if (list.moreUnknownWords) {
    text += kBetween;
    text += kEllipsis;
  }
  text.append(kAcceptedText.begin(), kAcceptedText.end());
  return text;
}

EventTypesAsked eventTypesAsked(std::string_view target) {
  // The router has refused a target it cannot split before a route is asked.
  const std::string_view query = splitRequestTarget(target).value_or(RequestTarget{}).query;
  const std::optional<std::string_view> value = queryParameterInAnyCase(query, "events");
  if (!value) return {};
  const std::optional<std::string> decoded = decodedValue(*value);
  if (!decoded) {
    EventTypeList undecoded;
    undecoded.unknownWords.push_back(*value);
    return {.refusal = unknownEventTypesText(undecoded)};
  }
  const EventTypeList list = parseEventTypes(*decoded);
  if (list.unknownWords.empty()) return {.types = list.types, .refusal = std::nullopt};
  return {.refusal = unknownEventTypesText(list)};
}

}  // namespace brantholm
