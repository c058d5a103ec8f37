#include "service/http/router.h"

#include <optional>
#include <utility>

#include "service/http/cors.h"
#include "service/http/path_clean.h"
#include "service/http/refusal.h"

namespace brantholm {
namespace {

Reply notFoundReply() {
  Reply reply = textReply(404, "404 page not found\n");
  reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
  return reply;
}

Reply redirectReply(std::string_view cleanPath, std::string_view query) {
  std::string location = percentEncodePath(cleanPath);
  if (!query.empty()) location += '?' + percentEncodeQuery(query);
  return Reply{301, {{"Location", std::move(location)}}, {}};
}

}  // namespace

Reply routeRequest(const RouteTable& routes, const RequestHead& head) {
  const std::optional<RequestTarget> parts = splitRequestTarget(head.target);
  if (!parts) return refusalReply(Refusal::badRequest);
  const std::optional<std::string> path = percentDecode(parts->path);
  if (!path) return refusalReply(Refusal::badRequest);
  const std::string clean = cleanPath(*path);
  if (clean != *path) return redirectReply(clean, parts->query);
  const auto route = routes.find(clean);
  if (route == routes.end()) return notFoundReply();
  if (std::optional<Reply> refusal = originRefusal(head, route->second.effect)) return std::move(*refusal);
  if (isPreflight(head)) return preflightReply(head);
  if (head.asksWebSocket && route->second.kind != RouteKind::stream) return notFoundReply();
  Reply reply = route->second.handle(head);
  allowAnyOrigin(reply);
  return reply;
}

}  // namespace brantholm
