#include "service/pages.h"

#include "service/http/path_clean.h"
#include "service/overlay_html.h"
#include "service/status_page.h"

namespace brantholm {
namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";

}  // namespace

Reply overlayHandler() { return Reply{200, {{"Content-Type", kHtml}, {"Cache-Control", "no-cache"}}, kOverlayHtml}; }

// The router has checked the target before the route is asked.
Reply statusPageHandler(const EventLog& log, const RequestHead& head) {
  const StatusFacts facts{.connected = log.connected(), .game = log.game(), .totals = log.totals()};
  const std::string_view query = splitRequestTarget(head.target).value_or(RequestTarget{}).query;
  return Reply{
      200, {{"Content-Type", kHtml}, {"Cache-Control", "no-store"}}, renderStatusPage(facts, pageLanguageOf(query))};
}

}  // namespace brantholm
