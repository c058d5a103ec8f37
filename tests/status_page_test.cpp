#include "service/status_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

// The page must tell all without its script: what a browser shows before the stream opens.
TEST(StatusPageTest, TellsTheGameTheFinesAndTheAddressesWithoutScript) {
  const struct {
    StatusFacts facts;
    PageLanguage language;
    std::string_view expected;
  } cases[] = {
      {{.connected = false, .fines = {}}, PageLanguage::spanish, R"(data-connected="false")"},
      {{.connected = false, .fines = {}}, PageLanguage::spanish, ">Esperando al juego: su telemetría no aparece</p>"},
      {{.connected = true, .fines = {}}, PageLanguage::spanish, ">Juego conectado</p>"},
      {{.connected = true, .fines = {}}, PageLanguage::english, ">Game connected</p>"},
      {{}, PageLanguage::spanish, R"(<span id="count">0</span>)"},
      {{}, PageLanguage::spanish, R"(<p id="none">Ninguna todavía.</p>)"},
      {{}, PageLanguage::english, "<code>http://127.0.0.1:25556/overlay</code>"},
      {{}, PageLanguage::english, "<code>ws://127.0.0.1:25556/events</code>"},
      {{}, PageLanguage::english, "<code>http://127.0.0.1:25556/events</code>"},
      {{.connected = false, .fines = {.count = 12, .latest = {fineEvent("Luz roja", -40)}}},
       PageLanguage::spanish,
       R"(<span id="count">12</span>)"},
      {{.connected = false, .fines = {.count = 1, .latest = {fineEvent("Luz roja", -40)}}},
       PageLanguage::spanish,
       R"(<li><span class="offence">Luz roja</span>: <span class="amount">-40</span></li>)"},
      // The game's text is never markup, and an empty offence reads as a fine.
      {{.connected = false, .fines = {.count = 1, .latest = {fineEvent(R"(<b>x</b> & "y")", 5)}}},
       PageLanguage::spanish,
       R"(<span class="offence">&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;</span>)"},
      {{.connected = false, .fines = {.count = 1, .latest = {fineEvent("", 5)}}},
       PageLanguage::english,
       R"(<span class="offence">Fine</span>)"},
      {{.connected = false, .fines = {.count = 1, .latest = {fineEvent("a\xFF", 5)}}},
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
