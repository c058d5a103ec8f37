#include "service/websocket/websocket_handshake.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "service/http/refusal.h"

namespace brantholm {
namespace {

namespace base64 = boost::beast::detail::base64;

constexpr std::size_t kKeyBytes = 16;
constexpr std::string_view kPadding = "==";

// 16 bytes are 22 base64 digits and two padding signs. Digits beyond the 128 bits
// are not required to be zero, as common decoders do not require it either.
bool isSoundKey(std::string_view key) {
  if (key.size() != base64::encoded_size(kKeyBytes) || !key.ends_with(kPadding)) return false;
  char decoded[base64::decoded_size(base64::encoded_size(kKeyBytes))];
  const auto [bytes, digits] = base64::decode(decoded, key.data(), key.size());
  return bytes == kKeyBytes && digits == key.size() - kPadding.size();
}

Reply upgradeRequiredReply() {
  Reply reply = textReply(426, "426 Upgrade Required");
  // HTTP asks a 426 to name the protocol required.
  reply.upgrade = "websocket";
  reply.headers.push_back({"Sec-WebSocket-Version", "13"});
  reply.closeConnection = true;
  return reply;
}

}  // namespace

bool asksWebSocketUpgrade(const ParsedRequest& request) { return request.upgradeWebSocket; }

std::optional<Reply> webSocketHandshakeRefusal(const ParsedRequest& request) {
  if (request.method != "GET" || request.version < 11 || !request.connectionUpgrade ||
      !isSoundKey(request.webSocketKey)) {
    return refusalReply(Refusal::badRequest);
  }
  if (request.webSocketVersion != "13") return upgradeRequiredReply();
  return std::nullopt;
}

void appendWebSocketAccept(std::string& out, std::string_view key) {
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
  out.append(accept.data(), accept.size());
  out += "\r\n\r\n";
}

}  // namespace brantholm
