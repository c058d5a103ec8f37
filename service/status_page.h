#pragma once

#include <string>
#include <string_view>

#include "capture/event_log.h"

namespace brantholm {

enum class PageLanguage { spanish, english };

// The language a page's query asks for with `lang=en`; Spanish, as the console, otherwise.
[[nodiscard]] PageLanguage pageLanguageOf(std::string_view query);

// What the status page tells.
struct StatusFacts {
  bool connected = false;
  FineTally fines;
};

// The status page: whether the game is connected, this run's fines, the addresses to
// paste into other programs. Readable as it comes; its script keeps it current.
[[nodiscard]] std::string renderStatusPage(const StatusFacts& facts, PageLanguage language);

}  // namespace brantholm
