#include "service/page_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "capture/event_kinds.h"
#include "text/json_string.h"

namespace brantholm {
namespace {

RunTotals totalsOf(std::initializer_list<GameplayEvent> events) {
  RunTotals totals;
  std::uint64_t number = 0;
  for (const GameplayEvent& event : events) totals.count(event, ++number, {});
  return totals;
}

GameplayEvent eventOf(EventType type, Game game, std::int64_t amount, std::string offence = "") {
  GameplayEvent event;
  event.type = type;
  event.game = game;
  event.amount = amount;
  event.offence = std::move(offence);
  return event;
}

// What the pages count on: totals by currency then in the kinds' order, sums exact past
// int64, the latest fines newest first, and the game's text as JSON that no page can
// take for markup.
TEST(PageDataTest, TotalsTellTheRunExactly) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  const RunTotals twoGames = totalsOf({
      eventOf(EventType::fine, Game::ats, kMost, "Exceso"),
      eventOf(EventType::toll, Game::ets2, 15),
      eventOf(EventType::fine, Game::ets2, 120, "Luz roja"),
      eventOf(EventType::fine, Game::ats, kMost, "Exceso"),
      eventOf(EventType::delivery, Game::ats, 12345),
  });
  const struct {
    RunTotals totals;
    std::string_view expected;
  } cases[] = {
      {{},
       R"({"last":0,"lastAt":"","finesKept":5,"totals":[],"fines":[]})"
       "\n"},
      {twoGames, R"("totals":[{"currency":"EUR","kind":"fine","count":"1","sum":"120"},)"
                 R"({"currency":"EUR","kind":"toll","count":"1","sum":"15"},)"
                 R"({"currency":"USD","kind":"fine","count":"2","sum":"18446744073709551614"},)"
                 R"({"currency":"USD","kind":"delivery","count":"1","sum":"12345"}])"},
      {twoGames, R"({"last":5,"lastAt":"1970-01-01T00:00:00.000Z",)"},
      {twoGames, R"("fines":[{"offence":"Exceso","amount":"9223372036854775807","currency":"USD"},)"
                 R"({"offence":"Luz roja","amount":"120","currency":"EUR"},)"},
      {totalsOf({eventOf(EventType::fine, Game::unknown, -40)}),
       R"("fines":[{"offence":"","amount":"-40","currency":""}])"},
      {totalsOf({eventOf(EventType::fine, Game::ets2, 5, "</script><b>")}),
       R"({"offence":"\u003c/script\u003e\u003cb\u003e","amount":"5","currency":"EUR"})"},
      {totalsOf({eventOf(EventType::fine, Game::ets2, 5, "a\xFF")}), R"({"offence":"a\ufffd",)"},
  };
  for (const auto& [totals, expected] : cases) {
    const std::string json = renderTotalsJson(totals);
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\nin\n" << json;
  }
}

// Every kind of the table, with its label and heading in every language, as the pages
// read them.
TEST(PageDataTest, KindsCarryEveryRowOfTheTableInEveryLanguage) {
  const std::string json = renderKindsJson();
  EXPECT_TRUE(json.starts_with(R"({"languages":["es","en","de","fr","pl","pt-BR"],"kinds":[{"name":"fine",)")) << json;
  EXPECT_NE(json.find(R"({"name":"delivery","amount":"revenue","flow":"income","countShown":true,)"
                      R"("title":"distanceKm","label":{"es":"Entrega",)"),
            std::string::npos)
      << json;
  for (const EventKind& kind : kEventKinds) {
    for (const PageLanguage& language : kPageLanguages) {
      for (const Wording* wording : {&kind.label, &kind.totalsHeading}) {
        std::string pair;
        appendJsonString(pair, language.code);
        pair += ':';
        appendJsonString(pair, wording->*language.text);
        EXPECT_NE(json.find(pair), std::string::npos) << kind.name << " " << pair;
      }
    }
  }
}

}  // namespace
}  // namespace brantholm
