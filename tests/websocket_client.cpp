#include "tests/websocket_client.h"

#include <chrono>
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>

namespace brantholm::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

}  // namespace

WebSocketClient::WebSocketClient(const net::ip::tcp::endpoint& endpoint, std::string_view target,
                                 std::optional<int> receiveBuffer)
    : socket_(context_) {
  socket_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    pong_ = std::string(payload);
    ++pongs_;
  });
  if (receiveBuffer) {
    net::ip::tcp::socket& tcp = beast::get_lowest_layer(socket_).socket();
    error_code ignored;
    tcp.open(endpoint.protocol(), ignored);
    tcp.set_option(net::socket_base::receive_buffer_size(*receiveBuffer), ignored);
  }
  bool done = false;
  beast::get_lowest_layer(socket_).async_connect(endpoint, [&](error_code ec) {
    if (ec) {
      done = true;
      return;
    }
    socket_.async_handshake("127.0.0.1", std::string(target), [&](error_code ec) {
      open_ = !ec;
      done = true;
    });
  });
  runUntil(done, kPatience);
}

std::optional<std::string> WebSocketClient::next(std::chrono::milliseconds patience) {
  if (!open_) return std::nullopt;
  std::optional<std::string> message;
  bool done = false;
  buffer_.clear();
  socket_.async_read(buffer_, [&](error_code ec, std::size_t) {
    if (!ec) message = beast::buffers_to_string(buffer_.data());
    done = true;
  });
  if (!runUntil(done, patience) || !message) open_ = false;
  return message;
}

bool WebSocketClient::waitForUnread(std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    error_code ec;
    if (socket_.next_layer().socket().available(ec) >= bytes) return true;
    if (ec || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WebSocketClient::ping(std::string_view payload) {
  if (!open_) return false;
  bool done = false;
  error_code sent;
  socket_.async_ping(websocket::ping_data(payload), [&](error_code ec) {
    sent = ec;
    done = true;
  });
  return runUntil(done, kPatience) && !sent;
}

std::optional<std::uint16_t> WebSocketClient::close(std::uint16_t code) {
  if (!open_) return std::nullopt;
  bool done = false;
  error_code closed;
  socket_.async_close(websocket::close_code(code), [&](error_code ec) {
    closed = ec;
    done = true;
  });
  if (!runUntil(done, kPatience) || closed) return std::nullopt;
  open_ = false;
  return static_cast<std::uint16_t>(socket_.reason().code);
}

bool WebSocketClient::runUntil(const bool& done, std::chrono::milliseconds patience) {
  context_.restart();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done && context_.run_one_until(deadline) > 0) {
  }
  if (done) return true;
  beast::get_lowest_layer(socket_).cancel();
  context_.restart();
  context_.run();  // the cancelled operations complete
  return false;
}

}  // namespace brantholm::test
