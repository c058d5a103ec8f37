#include "service/routes.h"

#include "capture/fine_json.h"

namespace brantholm {

Reply finesHandler(FineLog& log) {
  return Reply{200, {{"Content-Type", "application/json"}}, renderFinesJson(log.drain())};
}

Reply healthHandler(const FineLog& log) {
  return textReply(200, log.connected() ? Text(R"({"ok":true,"connected":true})")
                                        : Text(R"({"ok":true,"connected":false})"));
}

Reply eventStreamHandler() {
  Reply reply{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, {}};
  reply.streamsEvents = true;
  return reply;
}

}  // namespace brantholm
