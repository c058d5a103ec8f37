#pragma once

#include "service/http/reply.h"
#include "service/http/request_head.h"

namespace brantholm {

// True for a browser asking whether a page may send its request, which must not reach
// the route: a preflight that drained "/fines" would lose the fines it took.
[[nodiscard]] bool isPreflight(const RequestHead& head);

// Lets a page of any origin send GET, POST and HEAD with the headers it asked for.
[[nodiscard]] Reply preflightReply(const RequestHead& head);

// Lets a page of any origin read the reply.
void allowAnyOrigin(Reply& reply);

}  // namespace brantholm
