#include "service/http/request_parser.h"

#include <array>
#include <utility>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "service/http/fetch_purpose.h"

namespace brantholm {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

// Every other field takes its initial value with the fresh request.
void ParsedRequest::clear() {
  static constexpr std::array kTexts = {&ParsedRequest::method,
                                        &ParsedRequest::target,
                                        &ParsedRequest::accessControlRequestMethod,
                                        &ParsedRequest::accessControlRequestHeaders,
                                        &ParsedRequest::lastEventId,
                                        &ParsedRequest::host,
                                        &ParsedRequest::fetchSite,
                                        &ParsedRequest::webSocketKey,
                                        &ParsedRequest::webSocketVersion};
  ParsedRequest fresh;
  for (const auto text : kTexts) {
    (this->*text).clear();
    (fresh.*text).swap(this->*text);
  }
  *this = std::move(fresh);
}

RequestParser::RequestParser(ParsedRequest& request) : request_(request) { request_.clear(); }

void RequestParser::on_request_impl(http::verb, string_view methodText, string_view target, int version, error_code&) {
  request_.method.assign(methodText);
  request_.target.assign(target);
  request_.version = version < 11 ? 10u : 11u;
}

// Never called: this parser reads requests.
void RequestParser::on_response_impl(int, string_view, int, error_code&) {}

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value, error_code&) {
  switch (name) {
    case http::field::host:
      if (request_.hostFields++ == 0) request_.host.assign(value);
      return;
    case http::field::transfer_encoding: request_.transferEncoding = true; return;
    case http::field::expect:
      if (boost::beast::iequals(value, "100-continue")) request_.expectsContinue = true;
      return;
    case http::field::access_control_request_method:
      if (!std::exchange(request_.requestMethodSeen, true)) request_.accessControlRequestMethod.assign(value);
      return;
    case http::field::access_control_request_headers:
      if (!std::exchange(request_.requestHeadersSeen, true)) request_.accessControlRequestHeaders.assign(value);
      return;
    case http::field::upgrade:
      if (http::token_list(value).exists("websocket")) request_.upgradeWebSocket = true;
      return;
    case http::field::connection:
      if (http::token_list(value).exists("upgrade")) request_.connectionUpgrade = true;
      return;
    case http::field::sec_websocket_key:
      if (!std::exchange(request_.webSocketKeySeen, true)) request_.webSocketKey.assign(value);
      return;
    case http::field::sec_websocket_version:
      if (!std::exchange(request_.webSocketVersionSeen, true)) request_.webSocketVersion.assign(value);
      return;
    default:
      if (boost::beast::iequals(nameText, "Last-Event-ID")) {
        if (!std::exchange(request_.lastEventIdSeen, true)) request_.lastEventId.assign(value);
        return;
      }
      if (boost::beast::iequals(nameText, "Sec-Fetch-Site")) {
        if (!std::exchange(request_.fetchSiteSeen, true)) request_.fetchSite.assign(value);
        return;
      }
      if (isPurposeField(nameText)) {
        if (marksSpeculation(value)) request_.speculative = true;
        return;
      }
      if (boost::beast::iequals(nameText, "Access-Control-Request-Private-Network") &&
          !std::exchange(request_.privateNetworkSeen, true)) {
        request_.asksPrivateNetwork = value == "true";
      }
      return;
  }
}

void RequestParser::on_header_impl(error_code&) {}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) {}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) { return body.size(); }

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) { return body.size(); }

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace brantholm
