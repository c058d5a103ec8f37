#include "service/cors.h"

#include <algorithm>
#include <string>

#include "service/blanks.h"

namespace brantholm {
namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// A comma-separated list of header names, each a token with optional blanks around
// it. Only such a list is echoed, so that nothing a page sends can shape other
// headers or the answer's framing.
bool isHeaderNameList(std::string_view value) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    if (!isToken(trimBlanks(value.substr(start, comma - start)))) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

bool isPreflight(const RequestHead& head) {
  return head.method == "OPTIONS" && !head.accessControlRequestMethod.empty();
}

Reply preflightReply(const RequestHead& head) {
  Reply reply{204, {}, {}};
  allowAnyOrigin(reply);
  reply.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, HEAD"});
  if (isHeaderNameList(head.accessControlRequestHeaders)) {
    reply.headers.push_back({"Access-Control-Allow-Headers", std::string(head.accessControlRequestHeaders)});
  }
  reply.headers.push_back({"Access-Control-Max-Age", "600"});
  if (head.asksPrivateNetwork) reply.headers.push_back({"Access-Control-Allow-Private-Network", "true"});
  return reply;
}

void allowAnyOrigin(Reply& reply) { reply.headers.push_back({"Access-Control-Allow-Origin", "*"}); }

}  // namespace brantholm
