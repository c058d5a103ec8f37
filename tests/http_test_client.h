#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace brantholm::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Stands for a well-formed Date value, which changes every second.
inline const std::string kDate = "<date>";

struct Answer {
  unsigned status = 0;
  unsigned version = 0;
  Headers headers;  // in the order sent; a well-formed Date value reads kDate
  std::string body;
};

// The bytes of a request with a Host header, `extraHeaders` (each ending in CRLF) and
// no body.
std::string request(std::string_view method, std::string_view target, std::string_view extraHeaders = "");
std::string get(std::string_view target);

// Whether the socket has something to read, or its end, within `patience`.
bool waitReadable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds patience);

// The context of the tests' blocking sockets.
boost::asio::io_context& clientContext();

// A client that sends raw bytes and parses what comes back. No wait is unbounded, so
// a server that stops answering fails the test instead of hanging it.
class Client {
 public:
  static constexpr std::chrono::milliseconds kPatience{10000};

  // With `receiveBuffer`, the socket's receive buffer is that small, for a client that
  // stops reading: the server's writes then wait for it.
  explicit Client(const boost::asio::ip::tcp::endpoint& endpoint, int receiveBuffer = 0);

  bool connected() const { return socket_.is_open(); }
  bool send(std::string_view bytes);
  // The next answer, or nothing if none arrives whole in time or the connection ends.
  std::optional<Answer> receive(bool head = false);
  std::optional<Answer> exchange(std::string_view bytes, bool head = false);
  // Reads past the next `count` Server-Sent Events, each ended by a blank line; false if
  // they do not all come in time.
  bool skipEvents(std::size_t count);
  // True when the server closes the connection with nothing more to read.
  bool closedByServer();
  // Reads and drops what comes until the connection ends: how it ended (end of stream,
  // or a reset), or nothing if it lasts beyond `patience`.
  std::optional<boost::system::error_code> readToEnd(std::chrono::milliseconds patience = kPatience);
  // Ends the connection both ways; a send blocked in another thread returns.
  void shutdown();

 private:
  bool readMore(std::chrono::milliseconds patience);

  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace brantholm::test
