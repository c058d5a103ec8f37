#include "tests/event_stream_client.h"

#include <boost/asio/write.hpp>

#include "tests/http_test_client.h"

namespace brantholm::test {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Splits an event's lines into its fields, as the EventSource processing model does for
// the fields the service sends.
SseEvent parseEvent(std::string_view block) {
  SseEvent event;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") event.name = value;
    if (field == "id") event.id = value;
    if (field == "data") event.data += value;
  }
  return event;
}

}  // namespace

EventStreamClient::EventStreamClient(const net::ip::tcp::endpoint& endpoint, std::string_view target,
                                     std::string_view extraHeaders, unsigned version)
    : socket_(clientContext()) {
  parser_.body_limit(boost::none);
  parser_.eager(true);
  error_code ec;
  socket_.connect(endpoint, ec);
  std::string bytes = request("GET", target, extraHeaders);
  if (version == 10) bytes.replace(bytes.find("HTTP/1.1"), 8, "HTTP/1.0");
  if (!ec) net::write(socket_, net::buffer(bytes), ec);
  if (ec) ended_ = true;
}

unsigned EventStreamClient::status() {
  while (!parser_.is_header_done()) {
    if (!readMore(kPatience)) return 0;
  }
  return parser_.get().result_int();
}

std::string EventStreamClient::header(std::string_view name) {
  if (status() == 0) return {};
  const auto field = parser_.get().find(name);
  return field == parser_.get().end() ? std::string() : std::string(field->value());
}

std::optional<SseEvent> EventStreamClient::next(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (std::optional<SseEvent> event = takeEvent()) return event;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readMore(left)) return std::nullopt;
  }
}

bool EventStreamClient::endedByServer(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!ended_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!readMore(left) && !ended_) return false;
  }
  return true;
}

std::optional<SseEvent> EventStreamClient::takeEvent() {
  if (!parser_.is_header_done()) return std::nullopt;
  const std::string& body = parser_.get().body();
  const std::size_t end = body.find("\n\n", bodyTaken_);
  if (end == std::string::npos) return std::nullopt;
  SseEvent event = parseEvent(std::string_view(body).substr(bodyTaken_, end - bodyTaken_));
  bodyTaken_ = end + 2;
  return event;
}

// Reads what the server has sent within `patience` into the parser; false when nothing
// came or the stream has ended.
bool EventStreamClient::readMore(std::chrono::milliseconds patience) {
  if (ended_ || !waitReadable(socket_, patience)) return false;
  error_code ec;
  const std::size_t count = socket_.read_some(buffer_.prepare(16384), ec);
  buffer_.commit(count);
  if (ec) {
    ended_ = true;  // the stream ends with the connection
    if (ec == net::error::eof) parser_.put_eof(ec);
    return false;
  }
  error_code parseError;
  buffer_.consume(parser_.put(buffer_.data(), parseError));
  if (parseError && parseError != http::error::need_more) ended_ = true;
  return true;
}

}  // namespace brantholm::test
