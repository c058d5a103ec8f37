#include "service/http/refusal.h"

#include <boost/beast/http/error.hpp>

namespace brantholm {

namespace http = boost::beast::http;

Refusal refusalForParseError(const boost::beast::error_code& error) {
  if (error == http::error::header_limit) return Refusal::headerTooLarge;
  if (error == http::error::body_limit) return Refusal::bodyTooLarge;
  return Refusal::badRequest;
}

std::optional<Refusal> refusalOf(const ParsedRequest& request, bool chunked) {
  if (request.transferEncoding && !chunked) return Refusal::badRequest;
  if (request.hostFields > 1 || (request.version == 11 && request.hostFields == 0)) return Refusal::badRequest;
  return std::nullopt;
}

Reply refusalReply(Refusal refusal) {
  Reply reply;
  switch (refusal) {
    case Refusal::badRequest: reply = textReply(400, "400 Bad Request"); break;
    case Refusal::bodyTooLarge: reply = textReply(413, "413 Request Entity Too Large"); break;
    case Refusal::headerTooLarge: reply = textReply(431, "431 Request Header Fields Too Large"); break;
  }
  reply.closeConnection = true;
  return reply;
}

}  // namespace brantholm
