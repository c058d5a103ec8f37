#include "service/routes.h"

#include "capture/fine_json.h"
#include "capture/fine_queue.h"

namespace brantholm {

Reply finesHandler() {
  return Reply{200, {{"Content-Type", "application/json"}}, renderFinesJson(drainFines())};
}

Reply healthHandler(const std::atomic<bool>& connected) {
  return textReply(200, connected.load() ? Text(R"({"ok":true,"connected":true})")
                                         : Text(R"({"ok":true,"connected":false})"));
}

}  // namespace brantholm
