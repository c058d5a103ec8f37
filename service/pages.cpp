#include "service/pages.h"

#include "service/overlay_html.h"
#include "service/page_data.h"
#include "service/status_html.h"

namespace brantholm {
namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJson[] = "application/json";

}  // namespace

Reply overlayHandler() { return Reply{200, {{"Content-Type", kHtml}, {"Cache-Control", "no-cache"}}, kOverlayHtml}; }

Reply statusPageHandler() { return Reply{200, {{"Content-Type", kHtml}, {"Cache-Control", "no-cache"}}, kStatusHtml}; }

Reply kindsHandler() {
  static const std::string kinds = renderKindsJson();
  return Reply{200, {{"Content-Type", kJson}, {"Cache-Control", "no-cache"}}, kinds};
}

Reply totalsHandler(const EventLog& log) {
  return Reply{200, {{"Content-Type", kJson}, {"Cache-Control", "no-store"}}, renderTotalsJson(log.totals())};
}

}  // namespace brantholm
