#pragma once

#include <optional>

#include <boost/beast/core/error.hpp>

#include "service/http/reply.h"
#include "service/http/request_parser.h"

namespace brantholm {

// Why a request is answered with an error instead of being routed. The connection
// closes after the answer: what follows the request cannot be trusted to be the next one.
enum class Refusal {
  badRequest,      // it cannot be read, or not answered on this connection
  bodyTooLarge,    // its Content-Length is over the bound
  headerTooLarge,  // its header is over the bound
};

// The refusal owed to a header that could not be read.
[[nodiscard]] Refusal refusalForParseError(const boost::beast::error_code& error);

// The refusal owed to a request whose header was read whole, or nothing when it can be
// routed: HTTP/1.1 requires exactly one Host, and when Transfer-Encoding was sent but
// does not end in chunked, where the body ends cannot be known.
[[nodiscard]] std::optional<Refusal> refusalOf(const ParsedRequest& request, bool chunked);

[[nodiscard]] Reply refusalReply(Refusal refusal);

}  // namespace brantholm
