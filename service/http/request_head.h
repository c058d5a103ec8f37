#pragma once

#include <string_view>

namespace brantholm {

// What routing looks at in a request, as views into the parsed request; a header that
// was not sent reads empty.
struct RequestHead {
  std::string_view method = {};
  std::string_view target = {};
  std::string_view accessControlRequestMethod = {};
  std::string_view accessControlRequestHeaders = {};
  bool asksPrivateNetwork = false;  // Access-Control-Request-Private-Network: true
  bool asksWebSocket = false;       // Upgrade: websocket
  std::string_view lastEventId = {};
  std::string_view host = {};
  std::string_view fetchSite = {};  // Sec-Fetch-Site: where a browser's request comes from
  bool speculative = false;         // a browser's own prefetch, prerender or preview (`marksSpeculation`)
};

}  // namespace brantholm
