#include "service/http/cors.h"

#include <string>

#include "service/http/tokens.h"

namespace brantholm {

bool isPreflight(const RequestHead& head) {
  return head.method == "OPTIONS" && !head.accessControlRequestMethod.empty();
}

Reply preflightReply(const RequestHead& head) {
  Reply reply{204, {}, {}};
  allowAnyOrigin(reply);
  reply.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, HEAD"});
  // Only a list of header names is echoed, so that nothing a page sends can shape other
  // headers or the answer's framing.
  if (isTokenList(head.accessControlRequestHeaders)) {
    reply.headers.push_back({"Access-Control-Allow-Headers", std::string(head.accessControlRequestHeaders)});
  }
  reply.headers.push_back({"Access-Control-Max-Age", "600"});
  if (head.asksPrivateNetwork) reply.headers.push_back({"Access-Control-Allow-Private-Network", "true"});
  return reply;
}

void allowAnyOrigin(Reply& reply) { reply.headers.push_back({"Access-Control-Allow-Origin", "*"}); }

}  // namespace brantholm
