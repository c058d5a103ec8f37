#include "service/http_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/listen_socket.h"
#include "service/discard_body.h"
#include "service/http_date.h"

namespace brantholm {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;
using net::ip::tcp;
using SharedRoutes = std::shared_ptr<const RouteTable>;
using Response = http::response<http::string_body>;

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// How much a client may still send after the last answer on a closing connection
// before the socket is closed under it.
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::size_t kLingerReadSize = 4096;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// What the response depends on besides the reply: the request as far as it was read.
struct Exchange {
  unsigned version = 11;
  bool head = false;
  bool keepAlive = false;
};

Response makeResponse(Reply reply, const Exchange& exchange) {
  Response response{static_cast<http::status>(reply.status), exchange.version};
  for (const Header& header : reply.headers) response.insert(header.name, header.value);
  response.set(http::field::date, httpDate(std::chrono::system_clock::now()));
  // HTTP forbids a Content-Length on a 204.
  if (reply.status != 204) response.content_length(reply.body.size());
  response.keep_alive(exchange.keepAlive && !reply.closeConnection);
  if (!exchange.head) response.body() = std::move(reply.body);
  return response;
}

// The answer owed to a request that could not be read, or nullopt when the client
// has gone or closed the connection between requests.
std::optional<unsigned> statusForReadError(const error_code& ec) {
  if (ec == http::error::end_of_stream) return std::nullopt;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec.category() == make_error_code(http::error::bad_target).category()) return 400;
  return std::nullopt;
}

// One client connection: reads a request, writes its answer, and again, so that
// pipelined requests are answered in order.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, SharedRoutes routes) : socket_(std::move(socket)), routes_(std::move(routes)) {}

  void start() { readRequest(); }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(const error_code& ec) {
    if (ec) return answerReadError(ec);
    const auto& request = parser_->get();
    const Exchange exchange{request.version() < 11 ? 10u : 11u, request.method() == http::verb::head,
                            request.keep_alive()};
    const RequestHead head{request.method_string(), request.target(),
                           request[http::field::access_control_request_method],
                           request[http::field::access_control_request_headers],
                           request["Access-Control-Request-Private-Network"] == "true"};
    send(makeResponse(routeRequest(*routes_, head), exchange));
  }

  void answerReadError(const error_code& ec) {
    const std::optional<unsigned> status = statusForReadError(ec);
    if (!status) return;  // dropping the last reference closes the socket
    send(makeResponse(badRequestReply(*status), Exchange{}));
  }

  void send(Response response) {
    response_ = std::move(response);
    http::async_write(socket_, response_,
                      [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(const error_code& ec) {
    if (ec) return;
    if (!response_.keep_alive()) return linger();
    readRequest();
  }

  // Closes the sending side, then reads and drops what the client still sends until
  // it closes too: closing with unread input would reset the connection, and the
  // client could lose the answer it has not read yet.
  void linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drainInput(kLingerLimit);
  }

  void drainInput(std::size_t budget) {
    socket_.async_read_some(buffer_.prepare(kLingerReadSize),
                            [self = shared_from_this(), budget](error_code ec, std::size_t size) {
                              if (ec || size >= budget) return;
                              self->drainInput(budget - size);
                            });
  }

  tcp::socket socket_;
  SharedRoutes routes_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<DiscardBody>> parser_;
  Response response_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, SharedRoutes routes) : acceptor_(ioc), retryTimer_(ioc), routes_(std::move(routes)) {}

  Listening open(const tcp::endpoint& endpoint) {
    Listening listening{endpoint, {}};
    error_code& ec = listening.error;
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return listening;
    ec.assign(claimListenAddress(acceptor_.native_handle()), boost::system::system_category());
    if (ec) return listening;
    acceptor_.bind(endpoint, ec);
    if (ec) return listening;
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return listening;
    listening.endpoint = acceptor_.local_endpoint(ec);
    return listening;
  }

  void accept() {
    acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      self->onAccept(ec, std::move(socket));
    });
  }

 private:
  void onAccept(const error_code& ec, tcp::socket socket) {
    if (ec) return retryAcceptLater();
    std::make_shared<Session>(std::move(socket), routes_)->start();
    accept();
  }

  // Accepting fails when the process runs out of sockets or descriptors; waiting a
  // little lets open connections finish instead of spinning on the same error.
  void retryAcceptLater() {
    retryTimer_.expires_after(kAcceptRetryPause);
    retryTimer_.async_wait([self = shared_from_this()](error_code) { self->accept(); });
  }

  tcp::acceptor acceptor_;
  net::steady_timer retryTimer_;
  SharedRoutes routes_;
};

}  // namespace

Listening listenHttp(net::io_context& ioc, const tcp::endpoint& endpoint, RouteTable routes) {
  const auto listener = std::make_shared<Listener>(ioc, std::make_shared<const RouteTable>(std::move(routes)));
  const Listening listening = listener->open(endpoint);
  if (!listening.error) listener->accept();
  return listening;
}

error_code serveHttp(const tcp::endpoint& endpoint, RouteTable routes) {
  net::io_context ioc{1};
  const Listening listening = listenHttp(ioc, endpoint, std::move(routes));
  if (listening.error) return listening.error;
  ioc.run();
  return {};
}

}  // namespace brantholm
