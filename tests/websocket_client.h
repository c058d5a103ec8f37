#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace brantholm::test {

// A subscriber on Boost.Beast's WebSocket client. Each call runs the client's own
// context for a bounded time, so that a server that stops answering fails the test
// instead of hanging it.
class WebSocketClient {
 public:
  static constexpr std::chrono::milliseconds kPatience{10000};

  // Given `receiveBuffer`, the socket's receive buffer is that small, so that what the
  // client does not read soon backs up in the server.
  explicit WebSocketClient(const boost::asio::ip::tcp::endpoint& endpoint, std::string_view target = "/events",
                           std::optional<int> receiveBuffer = std::nullopt);

  // Whether the opening handshake succeeded.
  [[nodiscard]] bool open() const { return open_; }
  // The next text message, or nothing if none comes in time or the WebSocket ends.
  [[nodiscard]] std::optional<std::string> next(std::chrono::milliseconds patience = kPatience);
  // Whether at least `bytes` have come and wait unread in the socket, within the patience.
  [[nodiscard]] bool waitForUnread(std::size_t bytes);
  // Sends a ping; its pong is seen by the reads that follow.
  [[nodiscard]] bool ping(std::string_view payload);
  // The payload of the last pong read, if any.
  [[nodiscard]] const std::optional<std::string>& lastPong() const { return pong_; }
  [[nodiscard]] int pongs() const { return pongs_; }
  // The code of the server's close frame, once a read has met it.
  [[nodiscard]] std::uint16_t closeCode() const { return static_cast<std::uint16_t>(socket_.reason().code); }
  // Closes with `code` and waits for the server's answer: the code it echoed.
  [[nodiscard]] std::optional<std::uint16_t> close(std::uint16_t code);

 private:
  // Runs the context until `done` or the patience runs out; then cancels what is left.
  bool runUntil(const bool& done, std::chrono::milliseconds patience);

  boost::asio::io_context context_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<std::string> pong_;
  int pongs_ = 0;
  bool open_ = false;
};

}  // namespace brantholm::test
