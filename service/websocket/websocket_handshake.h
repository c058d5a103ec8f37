#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/http/reply.h"
#include "service/http/request_parser.h"

namespace brantholm {

// Whether the request asks to become a WebSocket: an Upgrade field names "websocket".
// Such a request is answered by the handshake below, or refused; never as plain HTTP.
[[nodiscard]] bool asksWebSocketUpgrade(const ParsedRequest& request);

// The answer an upgrade request is refused with, or nothing when it is a sound opening
// handshake of WebSocket version 13: a GET of HTTP/1.1 or later, a Connection field
// naming "upgrade", a Sec-WebSocket-Key of 16 bytes in base64 and Sec-WebSocket-Version
// 13. A missing or other version is 426, naming version 13; any other fault is 400. The
// connection closes after a refusal. Any Origin is accepted, as on every route.
[[nodiscard]] std::optional<Reply> webSocketHandshakeRefusal(const ParsedRequest& request);

// Appends the "101 Switching Protocols" answer that completes the handshake of a request
// `webSocketHandshakeRefusal` accepted, whose Sec-WebSocket-Key is `key`. Frames follow it
// on the connection.
void appendWebSocketAccept(std::string& out, std::string_view key);

}  // namespace brantholm
