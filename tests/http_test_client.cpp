#include "tests/http_test_client.h"

#include <regex>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace brantholm::test {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

bool isImfFixdate(const std::string& value) {
  static const std::regex format(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
  return std::regex_match(value, format);
}

Answer answerOf(const http::response<http::string_body>& response) {
  Answer answer{response.result_int(), response.version(), {}, response.body()};
  for (const auto& field : response) {
    const std::string value(field.value());
    answer.headers.emplace_back(std::string(field.name_string()),
                                field.name() == http::field::date && isImfFixdate(value) ? kDate : value);
  }
  return answer;
}

}  // namespace

std::string request(std::string_view method, std::string_view target, std::string_view extraHeaders) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extraHeaders) + "\r\n";
}

std::string get(std::string_view target) { return request("GET", target); }

bool waitReadable(net::ip::tcp::socket& socket, std::chrono::milliseconds patience) {
#ifdef _WIN32
  WSAPOLLFD watched{socket.native_handle(), POLLRDNORM, 0};
  return WSAPoll(&watched, 1, static_cast<int>(patience.count())) > 0;
#else
  pollfd watched{socket.native_handle(), POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(patience.count())) > 0;
#endif
}

// Blocking operations need no running context, so all clients share one: a context
// per client would cost descriptors of its own.
net::io_context& clientContext() {
  static net::io_context context;
  return context;
}

Client::Client(const net::ip::tcp::endpoint& endpoint, int receiveBuffer) : socket_(clientContext()) {
  error_code ec;
  if (receiveBuffer > 0) {
    socket_.open(endpoint.protocol(), ec);
    if (!ec) socket_.set_option(net::socket_base::receive_buffer_size(receiveBuffer), ec);
  }
  if (!ec) socket_.connect(endpoint, ec);
  if (ec) socket_.close(ec);
}

bool Client::send(std::string_view bytes) {
  error_code ec;
  net::write(socket_, net::buffer(bytes), ec);
  return !ec;
}

std::optional<Answer> Client::receive(bool head) {
  http::response_parser<http::string_body> parser;
  parser.skip(head);
  parser.eager(true);
  for (;;) {
    error_code ec;
    buffer_.consume(parser.put(buffer_.data(), ec));
    if (parser.is_done()) return answerOf(parser.get());
    if (ec && ec != http::error::need_more) return std::nullopt;
    if (!readMore(kPatience)) return std::nullopt;
  }
}

std::optional<Answer> Client::exchange(std::string_view bytes, bool head) {
  if (!send(bytes)) return std::nullopt;
  return receive(head);
}

bool Client::skipEvents(std::size_t count) {
  while (count > 0) {
    const std::string_view held(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (const std::size_t end = held.find("\n\n"); end != std::string_view::npos) {
      buffer_.consume(end + 2);
      --count;
    } else if (!readMore(kPatience)) {
      return false;
    }
  }
  return true;
}

bool Client::closedByServer() {
  if (buffer_.size() != 0) return false;
  if (!waitReadable(socket_, kPatience)) return false;
  char byte = 0;
  error_code ec;
  socket_.read_some(net::buffer(&byte, 1), ec);
  return ec == net::error::eof || ec == net::error::connection_reset;
}

std::optional<error_code> Client::readToEnd(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(socket_, left)) return std::nullopt;
    char scrap[16384];
    error_code ec;
    socket_.read_some(net::buffer(scrap), ec);
    if (ec) return ec;
  }
}

void Client::shutdown() {
  error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
}

bool Client::readMore(std::chrono::milliseconds patience) {
  if (!socket_.is_open() || !waitReadable(socket_, patience)) return false;
  error_code ec;
  const std::size_t count = socket_.read_some(buffer_.prepare(4096), ec);
  buffer_.commit(count);
  return !ec;
}

}  // namespace brantholm::test
