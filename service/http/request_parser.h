#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "service/http/request_head.h"

namespace brantholm {

// What the server acts on in a request's header. The parser hands the header over line
// by line and forgets each line, so the values are copied; their capacity is kept from
// one request to the next. Of a field sent more than once, the first value counts.
struct ParsedRequest {
  std::string method;
  std::string target;
  std::string accessControlRequestMethod;
  std::string accessControlRequestHeaders;
  std::string lastEventId;
  std::string host;
  std::string fetchSite;
  bool asksPrivateNetwork = false;
  bool speculative = false;  // any purpose field marks it, whichever of them and however often
  unsigned version = 11;
  unsigned hostFields = 0;
  bool transferEncoding = false;  // whether the field was sent at all, chunked or not
  bool expectsContinue = false;   // Expect: 100-continue
  // What a WebSocket handshake needs. Upgrade and Connection are token lists, which may
  // be split over several fields: a token counts in any of them, in any case.
  bool upgradeWebSocket = false;   // an Upgrade field names "websocket"
  bool connectionUpgrade = false;  // a Connection field names "upgrade"
  std::string webSocketKey;
  std::string webSocketVersion;

  // Which of the fields above were seen.
  bool requestMethodSeen = false;
  bool requestHeadersSeen = false;
  bool privateNetworkSeen = false;
  bool lastEventIdSeen = false;
  bool fetchSiteSeen = false;
  bool webSocketKeySeen = false;
  bool webSocketVersionSeen = false;

  // Forgets the request for the next one; the strings keep their capacity.
  void clear();

  [[nodiscard]] RequestHead head() const {
    return {.method = method,
            .target = target,
            .accessControlRequestMethod = accessControlRequestMethod,
            .accessControlRequestHeaders = accessControlRequestHeaders,
            .asksPrivateNetwork = asksPrivateNetwork,
            .asksWebSocket = upgradeWebSocket,
            .lastEventId = lastEventId,
            .host = host,
            .fetchSite = fetchSite,
            .speculative = speculative};
  }
};

// Beast's request parser keeping only what `ParsedRequest` holds: no field container and
// no body, so a request occupies no memory beyond the connection's read buffer, however
// many header lines or body bytes it sends.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(ParsedRequest& request);

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int status, boost::beast::string_view reason, int version,
                        boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  ParsedRequest& request_;
};

}  // namespace brantholm
