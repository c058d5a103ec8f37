#include "service/page_data.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "capture/event_kinds.h"
#include "service/events/event_json.h"
#include "text/json_string.h"

namespace brantholm {
namespace {

// The field whose text heads a kind's card, by the fields it carries; none: its label does.
[[nodiscard]] constexpr std::string_view cardTitleOf(EventFields fields) {
  switch (fields) {
    case EventFields::amountAlone: return "";
    case EventFields::offence: return "offence";
    case EventFields::ferryRoute:
    case EventFields::trainRoute: return "route";
    case EventFields::delivery: return "distanceKm";
  }
  return "";
}

void appendNumber(std::string& out, std::uint64_t number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendWide(std::string& out, WideAmount number) {
  if (number < 0) out += '-';
  WideMagnitude magnitude = number < 0 ? -static_cast<WideMagnitude>(number) : static_cast<WideMagnitude>(number);
  char digits[40];
  char* start = digits + sizeof digits;
  do {
    *--start = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  out.append(start, digits + sizeof digits);
}

void appendWording(std::string& out, const Wording& wording) {
  out += '{';
  const char* comma = "";
  for (const PageLanguage& language : kPageLanguages) {
    out += std::exchange(comma, ",");
    appendJsonString(out, language.code);
    out += ':';
    appendJsonString(out, wording.*language.text);
  }
  out += '}';
}

void appendKind(std::string& out, const EventKind& kind) {
  out += R"({"name":)";
  appendJsonString(out, kind.name);
  out += R"(,"amount":)";
  appendJsonString(out, kind.amountName);
  out += R"(,"flow":)";
  out += kind.flow == MoneyFlow::income ? R"("income")" : R"("cost")";
  out += R"(,"countShown":)";
  out += kind.countShown ? "true" : "false";
  out += R"(,"title":)";
  appendJsonString(out, cardTitleOf(kind.fields));
  out += R"(,"label":)";
  appendWording(out, kind.label);
  out += R"(,"totalsHeading":)";
  appendWording(out, kind.totalsHeading);
  out += '}';
}

void appendTotal(std::string& out, Game game, EventType type, const RunTotals::KindTotal& total) {
  out += R"({"currency":")";
  out += currencyOf(game);
  out += R"(","kind":")";
  out += nameOf(type);
  out += R"(","count":")";
  appendNumber(out, total.count);
  out += R"(","sum":")";
  appendWide(out, total.sum);
  out += "\"}";
}

void appendFine(std::string& out, const GameplayEvent& fine) {
  out += R"({"offence":)";
  appendJsonString(out, fine.offence);
  out += R"(,"amount":")";
  appendWide(out, fine.amount);
  out += R"(","currency":")";
  out += currencyOf(fine.game);
  out += "\"}";
}

}  // namespace

std::string renderKindsJson() {
  std::string out = R"({"languages":[)";
  const char* comma = "";
  for (const PageLanguage& language : kPageLanguages) {
    out += std::exchange(comma, ",");
    appendJsonString(out, language.code);
  }
  out += R"(],"kinds":[)";
  comma = "";
  for (const EventKind& kind : kEventKinds) {
    out += std::exchange(comma, ",");
    appendKind(out, kind);
  }
  out += "]}\n";
  return out;
}

std::string renderTotalsJson(const RunTotals& totals) {
  std::string out = R"({"last":)";
  appendNumber(out, totals.lastNumber);
  out += R"(,"lastAt":)";
  std::string at;
  if (totals.lastNumber != 0) appendTimestamp(at, totals.lastAt);
  appendJsonString(out, at);
  out += R"(,"finesKept":)";
  appendNumber(out, RunTotals::kLatestKept);
  out += R"(,"totals":[)";
  const char* comma = "";
  // By currency code, as the pages sort them: none, EUR, USD; then in the kinds' order.
  for (const Game game : {Game::unknown, Game::ets2, Game::ats}) {
    for (const EventKind& kind : kEventKinds) {
      const RunTotals::KindTotal& total = totals.of(game, kind.type);
      if (total.count == 0) continue;
      out += std::exchange(comma, ",");
      appendTotal(out, game, kind.type, total);
    }
  }
  out += R"(],"fines":[)";
  comma = "";
  for (const GameplayEvent& fine : totals.latestFines) {
    out += std::exchange(comma, ",");
    appendFine(out, fine);
  }
  out += "]}\n";
  return out;
}

}  // namespace brantholm
