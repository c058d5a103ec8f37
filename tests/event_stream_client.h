#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace brantholm::test {

// One Server-Sent Event as a browser's EventSource sees it.
struct SseEvent {
  std::string name;
  std::string id;
  std::string data;

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// A subscriber of the event stream: sends `GET target` with `extraHeaders` (each
// ending in CRLF), then reads the answer's events as they come. Beast's parser undoes
// the chunked transfer. No wait is unbounded.
class EventStreamClient {
 public:
  static constexpr std::chrono::milliseconds kPatience{10000};

  explicit EventStreamClient(const boost::asio::ip::tcp::endpoint& endpoint, std::string_view target = "/events",
                             std::string_view extraHeaders = "", unsigned version = 11);

  // The answer's status, once its header has come; 0 if it does not come.
  [[nodiscard]] unsigned status();
  [[nodiscard]] std::string header(std::string_view name);
  // The next event, or nothing if none comes whole in time or the stream ends.
  [[nodiscard]] std::optional<SseEvent> next(std::chrono::milliseconds patience = kPatience);
  // True when the server ends the stream within `patience`, after any events still on
  // their way.
  [[nodiscard]] bool endedByServer(std::chrono::milliseconds patience = kPatience);
  // Whether the answer came whole: for a chunked stream, up to its last chunk.
  [[nodiscard]] bool complete() const { return parser_.is_done(); }
  // Stops reading without closing: the server's writes pile up.
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  [[nodiscard]] bool readMore(std::chrono::milliseconds patience);
  [[nodiscard]] std::optional<SseEvent> takeEvent();

  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
  std::size_t bodyTaken_ = 0;  // of the body, the events already handed out
  bool ended_ = false;
};

}  // namespace brantholm::test
