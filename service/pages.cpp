#include "service/pages.h"

#include "service/overlay_html.h"
#include "service/status_page.h"

namespace brantholm {
namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";

}  // namespace


Reply overlayHandler() {
  return Reply{200, {{"Content-Type", kHtml}, {"Cache-Control", "no-cache"}}, kOverlayHtml};
}

Reply statusPageHandler(const FineLog& log, std::string_view query) {
  const StatusFacts facts{.connected = log.connected(), .fines = log.tally()};
  return Reply{200, {{"Content-Type", kHtml}, {"Cache-Control", "no-store"}}, renderStatusPage(facts, pageLanguageOf(query))};
}

}  // namespace brantholm
