#pragma once

#include <string>
#include <string_view>

#include "service/http/reply.h"

namespace brantholm {

// What an answer depends on besides the reply: the request as far as it was read.
struct Exchange {
  unsigned version = 11;  // 10 or 11
  bool head = false;
  bool keepAlive = false;
};

// Leave for a client that asked for it to send its request's body.
inline constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the connection stays open after this answer.
[[nodiscard]] inline bool keepsAlive(const Reply& reply, const Exchange& exchange) {
  return exchange.keepAlive && !reply.closeConnection && !(reply.subscription && exchange.version == 10);
}

// Appends the answer to `out` as it goes on the wire: the status line, the reply's
// headers, Date, Content-Length (none on a 204; for an event stream, chunked transfer
// on HTTP/1.1 and none on HTTP/1.0, whose stream ends with the connection), Upgrade when
// the reply names a protocol, one Connection header with the tokens the answer needs,
// and the body unless the request was a HEAD.
void appendResponse(std::string& out, const Reply& reply, const Exchange& exchange, std::string_view date);

}  // namespace brantholm
