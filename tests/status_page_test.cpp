#include "service/status_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "tests/fine_events.h"

namespace brantholm {
namespace {

using testutil::fineEvent;

TEST(StatusPageTest, SpeaksEnglishOnlyWhenTheQueryAsksForIt) {
  const struct {
    std::string_view query;
    PageLanguage language;
  } cases[] = {
      {"", PageLanguage::spanish},
      {"lang=es", PageLanguage::spanish},
      {"lang=en", PageLanguage::english},
      {"x=1&lang=en", PageLanguage::english},
      {"lang=english", PageLanguage::spanish},
      {"xlang=en", PageLanguage::spanish},
  };
  for (const auto& [query, language] : cases) EXPECT_EQ(pageLanguageOf(query), language) << query;
}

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

// The page must tell all without its script: what a browser shows before the stream opens.
TEST(StatusPageTest, TellsTheGameTheTotalsTheFinesAndTheAddressesWithoutScript) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  const RunTotals twoGames = totalsOf({
      eventOf(EventType::fine, Game::ets2, 120, "Luz roja"),
      eventOf(EventType::toll, Game::ets2, 15),
      eventOf(EventType::fine, Game::ats, kMost, "Exceso"),
      eventOf(EventType::fine, Game::ats, kMost, "Exceso"),
      eventOf(EventType::delivery, Game::ats, 12345),
  });
  const struct {
    StatusFacts facts;
    PageLanguage language;
    std::string_view expected;
  } cases[] = {
      {{.connected = false, .totals = {}}, PageLanguage::spanish, R"(<p id="game" data-state="waiting">)"},
      {{.connected = false, .totals = {}}, PageLanguage::spanish, ">Esperando al juego: su telemetría no aparece</p>"},
      {{.connected = true, .game = Game::ets2, .totals = {}},
       PageLanguage::spanish,
       ">Juego conectado · Euro Truck Simulator 2</p>"},
      {{.connected = true, .game = Game::ats, .totals = {}},
       PageLanguage::english,
       ">Game connected · American Truck Simulator</p>"},
      {{.connected = true, .totals = {}}, PageLanguage::english, ">Game connected</p>"},
      // Told by the script once the service stops answering.
      {{}, PageLanguage::spanish, R"(<p id="service" hidden>Brantholm no responde)"},
      {{}, PageLanguage::spanish, R"(<span id="count">0</span>)"},
      {{}, PageLanguage::spanish, R"(<p id="none">Ninguna todavía.</p>)"},
      {{}, PageLanguage::spanish, R"(<p id="no-totals">Nada todavía.</p>)"},
      {{}, PageLanguage::spanish, R"(<body data-last-number="0">)"},
      {{}, PageLanguage::english, "<code>http://127.0.0.1:25556/overlay</code>"},
      {{}, PageLanguage::english, "<code>http://127.0.0.1:25556/overlay?view=totals</code>"},
      {{}, PageLanguage::english, "<code>ws://127.0.0.1:25556/events</code>"},
      {{}, PageLanguage::english, "<code>http://127.0.0.1:25556/events</code>"},
      {{.totals = twoGames}, PageLanguage::spanish, R"(<span id="count">3</span>)"},
      {{.totals = twoGames}, PageLanguage::spanish, R"(<body data-last-number="5">)"},
      // Totals per currency and kind, exact past int64.
      {{.totals = twoGames},
       PageLanguage::spanish,
       R"(<li data-currency="EUR" data-kind="fine"><span class="kind">Multas</span><span class="count"> (1)</span>: )"
       R"(<span class="amount">120 €</span></li>)"},
      {{.totals = twoGames},
       PageLanguage::spanish,
       R"(<li data-currency="EUR" data-kind="toll"><span class="kind">Peajes</span><span class="count"></span>: )"
       R"(<span class="amount">15 €</span></li>)"},
      {{.totals = twoGames},
       PageLanguage::english,
       R"(<span class="kind">Fines</span><span class="count"> (2)</span>: <span class="amount">$18446744073709551614</span>)"},
      {{.totals = twoGames},
       PageLanguage::english,
       R"(<span class="kind">Delivery income</span><span class="count"> (1)</span>: <span class="amount">$12345</span>)"},
      {{.totals = twoGames},
       PageLanguage::spanish,
       R"("totals":[{"currency":"EUR","kind":"fine","count":"1","sum":"120"})"},
      {{.totals = twoGames},
       PageLanguage::spanish,
       R"(<li><span class="offence">Luz roja</span>: <span class="amount">120 €</span></li>)"},
      {{.totals = totalsOf({eventOf(EventType::fine, Game::unknown, -40, "Luz roja")})},
       PageLanguage::english,
       R"(<li><span class="offence">Luz roja</span>: <span class="amount">-40</span></li>)"},
      {{.totals = totalsOf({eventOf(EventType::fine, Game::ets2, -40, "Luz roja")})},
       PageLanguage::english,
       R"(<span class="amount">-€40</span>)"},
      // The game's text is never markup, and an empty offence reads as a fine.
      {{.totals = totalsOf({eventOf(EventType::fine, Game::ets2, 5, R"(<b>x</b> & "y")")})},
       PageLanguage::spanish,
       R"(<span class="offence">&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;</span>)"},
      {{.totals = totalsOf({eventOf(EventType::fine, Game::ets2, 5, "</script><b>")})},
       PageLanguage::spanish,
       R"({"offence":"\u003c/script\u003e\u003cb\u003e","amount":"5","currency":"EUR"})"},
      {{.totals = totalsOf({eventOf(EventType::fine, Game::ets2, 5)})},
       PageLanguage::english,
       R"(<span class="offence">Fine</span>)"},
      {{.totals = totalsOf({eventOf(EventType::fine, Game::ets2, 5, "a\xFF")})},
       PageLanguage::english,
       "<span class=\"offence\">a\xEF\xBF\xBD</span>"},
  };
  for (const auto& [facts, language, expected] : cases) {
    const std::string page = renderStatusPage(facts, language);
    EXPECT_NE(page.find(expected), std::string::npos) << expected << "\nin\n" << page;
  }
}

}  // namespace
}  // namespace brantholm
