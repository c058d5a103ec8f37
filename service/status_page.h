#pragma once

#include <string>
#include <string_view>

#include "capture/run_totals.h"

namespace brantholm {

enum class PageLanguage { spanish, english };

// The language a page's query asks for with `lang=en`; Spanish, as the console, otherwise.
[[nodiscard]] PageLanguage pageLanguageOf(std::string_view query);

// What the status page tells.
struct StatusFacts {
  bool connected = false;
  Game game = Game::unknown;
  RunTotals totals;
};

// The status page: whether the game is connected, this run's totals and last fines, the
// addresses to paste into other programs. Readable as it comes; its script keeps it
// current from the event after the last one it was rendered with.
[[nodiscard]] std::string renderStatusPage(const StatusFacts& facts, PageLanguage language);

}  // namespace brantholm
