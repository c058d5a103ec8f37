#include "service/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/intrusive/list.hpp>

#include "platform/listen_socket.h"
#include "service/http_date.h"
#include "service/request_parser.h"
#include "service/response_bytes.h"

namespace brantholm {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;
using net::ip::tcp;
// Connections use the context's own executor rather than a type-erased one, which would
// cost a few indirect calls and copies per operation.
using Socket = tcp::socket::rebind_executor<net::io_context::executor_type>::other;

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Reads take what the buffer holds free, and at least this much.
constexpr std::size_t kMinReadSize = 512;
// What a connection may hold unparsed: the header limit, and a read's worth beyond it.
constexpr std::size_t kBufferLimit = kHeaderLimit + 4096;
// Answers to pipelined requests are written together, up to about this much at once.
constexpr std::size_t kWriteBatch = 16 * 1024;
// How much a client may still send after the last answer on a closing connection
// before the socket is closed under it.
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::size_t kLingerReadSize = 4096;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// Descriptors kept free besides connections: standard streams, the event loop's own,
// the listening socket, the telemetry block and its checks, and the one a new
// connection takes before the least recently active one is closed to make room.
constexpr std::uint64_t kReservedDescriptors = 24;

// The answer owed to a header that could not be read.
unsigned statusForHeaderError(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

// Accepting failed because the process or the system has no descriptor or socket left.
bool outOfDescriptors(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

struct Server;

// One client connection: reads a request's header, answers it, drops the request's
// body, and again, so that pipelined requests are answered in order. Answers are
// written at once while the socket takes them, and the connection's buffers are
// reused from one request to the next, so a request on an open connection costs no
// allocation and no system call beyond one read and one write.
class Session : public std::enable_shared_from_this<Session>, public boost::intrusive::list_base_hook<> {
 public:
  Session(Socket socket, std::shared_ptr<Server> server);
  ~Session();

  void start();
  // Closes the connection to make room for a new one.
  void evict();

 private:
  void startRequest();
  void readMore();
  void onRead(const error_code& ec, std::size_t size);
  void serve();
  bool parseBuffered();
  void appendAnswer();
  void appendRefusal(unsigned status);
  bool writeNow();
  void onWritten(const error_code& ec);
  void linger();
  void drainInput(std::size_t budget);
  void markActive();
  void forget();

  Socket socket_;
  std::shared_ptr<Server> server_;
  boost::beast::flat_buffer buffer_{kBufferLimit};
  ParsedRequest request_;
  std::optional<RequestParser> parser_;
  std::uint32_t headerBytes_ = 0;  // of the current request's header, parsed so far
  bool answered_ = false;          // the current request has had its answer
  bool closing_ = false;           // the last answer ends the connection
  std::string out_;                // answers not written yet
};

// What the listener and its sessions share.
struct Server {
  RouteTable routes;
  std::size_t connectionCap;
  // The open connections, least recently active first.
  boost::intrusive::list<Session> sessions;
  HttpDateCache date;
};

Session::Session(Socket socket, std::shared_ptr<Server> server)
    : socket_(std::move(socket)), server_(std::move(server)) {}

Session::~Session() { forget(); }

void Session::start() {
  server_->sessions.push_back(*this);
  error_code ec;
  socket_.non_blocking(true, ec);  // so that writing now never waits for the client
  if (ec) return;
  startRequest();
  readMore();
}

void Session::evict() {
  forget();
  error_code ignored;
  socket_.close(ignored);
}

void Session::forget() {
  if (is_linked()) server_->sessions.erase(server_->sessions.iterator_to(*this));
}

void Session::markActive() {
  if (!is_linked()) return;
  server_->sessions.erase(server_->sessions.iterator_to(*this));
  server_->sessions.push_back(*this);
}

void Session::startRequest() {
  parser_.emplace(request_);
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  headerBytes_ = 0;
  answered_ = false;
}

void Session::readMore() {
  const std::size_t free = buffer_.capacity() - buffer_.size();
  const std::size_t room = std::min(std::max(kMinReadSize, free), buffer_.max_size() - buffer_.size());
  if (room == 0) {
    // Only a chunk's size line or trailer can fill the buffer; a header is refused first.
    if (answered_) return linger();
    appendRefusal(431);
    return serve();
  }
  socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](error_code ec, std::size_t size) {
    self->onRead(ec, size);
  });
}

void Session::onRead(const error_code& ec, std::size_t size) {
  if (ec == net::error::eof && !answered_ && parser_->got_some()) {
    appendRefusal(400);
    return serve();
  }
  if (ec) return;  // dropping the last reference closes the socket
  buffer_.commit(size);
  markActive();
  serve();
}

// Answers what the buffer holds, writes the answers, and reads on or closes.
void Session::serve() {
  for (;;) {
    const bool needsInput = parseBuffered();
    if (!out_.empty() && !writeNow()) return;  // onWritten goes on
    if (closing_) return linger();
    if (needsInput) return readMore();
  }
}

// Feeds the buffer to the parser, appending answers to `out_`. True when the parser
// needs more input; false when a batch of answers is ready or the connection closes.
bool Session::parseBuffered() {
  while (!closing_) {
    if (buffer_.size() == 0) return true;
    if (out_.size() >= kWriteBatch) return false;
    error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (!parser_->is_header_done()) {
      // Beast bounds only the part of a header not parsed yet; the rest is bounded here,
      // however the header's bytes are split between reads.
      headerBytes_ += static_cast<std::uint32_t>(used);
      if (headerBytes_ >= kHeaderLimit) {
        appendRefusal(431);
        return false;
      }
      parser_->header_limit(kHeaderLimit - headerBytes_);
    }
    if (ec == http::error::need_more) return true;
    if (ec) {
      if (answered_) {
        closing_ = true;  // a faulty body after the answer: nothing more can be read
      } else {
        appendRefusal(statusForHeaderError(ec));
      }
      return false;
    }
    if (!answered_) appendAnswer();
    if (parser_->is_done() && !closing_) startRequest();
  }
  return false;
}

void Session::appendAnswer() {
  if (const std::optional<unsigned> status = refusalStatus(request_, parser_->chunked())) return appendRefusal(*status);
  answered_ = true;
  const Exchange exchange{request_.version, request_.method == "HEAD", parser_->keep_alive()};
  const Reply reply = routeRequest(server_->routes, request_.head());
  appendResponse(out_, reply, exchange, server_->date.at(std::chrono::system_clock::now()));
  closing_ = !keepsAlive(reply, exchange);
}

void Session::appendRefusal(unsigned status) {
  answered_ = true;
  closing_ = true;
  appendResponse(out_, badRequestReply(status), Exchange{}, server_->date.at(std::chrono::system_clock::now()));
}

// Writes what the socket takes now; the rest, if any, is written when the client reads.
// True when everything was written.
bool Session::writeNow() {
  error_code ec;
  const std::size_t written = socket_.write_some(net::buffer(out_), ec);
  if (!ec && written == out_.size()) {
    out_.clear();
    return true;
  }
  if (ec && ec != net::error::would_block) return false;  // dropping the last reference closes the socket
  net::async_write(socket_, net::buffer(out_.data() + written, out_.size() - written),
                   [self = shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
  return false;
}

void Session::onWritten(const error_code& ec) {
  if (ec) return;
  out_.clear();
  serve();
}

// Closes the sending side, then reads and drops what the client still sends until it
// closes too: closing with unread input would reset the connection, and the client
// could lose the answer it has not read yet.
void Session::linger() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  buffer_.clear();
  drainInput(kLingerLimit);
}

void Session::drainInput(std::size_t budget) {
  socket_.async_read_some(buffer_.prepare(kLingerReadSize),
                          [self = shared_from_this(), budget](error_code ec, std::size_t size) {
                            if (ec || size >= budget) return;
                            self->drainInput(budget - size);
                          });
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, std::shared_ptr<Server> server)
      : ioc_(ioc), acceptor_(ioc), retryTimer_(ioc), server_(std::move(server)) {}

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
    acceptor_.async_accept(ioc_, [self = shared_from_this()](error_code ec, Socket socket) {
      self->onAccept(ec, std::move(socket));
    });
  }

 private:
  void onAccept(const error_code& ec, Socket socket) {
    if (ec) return acceptAfterError(ec);
    if (server_->sessions.size() >= server_->connectionCap) server_->sessions.front().evict();
    std::make_shared<Session>(std::move(socket), server_)->start();
    accept();
  }

  // Out of descriptors with connections open: the least recently active one makes room
  // for the client waiting now. Otherwise waiting a little lets open connections finish
  // instead of spinning on the same error.
  void acceptAfterError(const error_code& ec) {
    if (outOfDescriptors(ec) && !server_->sessions.empty()) {
      server_->sessions.front().evict();
      return accept();
    }
    retryTimer_.expires_after(kAcceptRetryPause);
    retryTimer_.async_wait([self = shared_from_this()](error_code) { self->accept(); });
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retryTimer_;
  std::shared_ptr<Server> server_;
};

}  // namespace

std::size_t connectionCapFor(std::optional<std::uint64_t> descriptorLimit) {
  if (!descriptorLimit) return std::numeric_limits<std::size_t>::max();
  if (*descriptorLimit <= kReservedDescriptors) return 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(*descriptorLimit - kReservedDescriptors, std::numeric_limits<std::size_t>::max()));
}

Listening listenHttp(net::io_context& ioc, const tcp::endpoint& endpoint, RouteTable routes, std::size_t connectionCap) {
  auto server = std::make_shared<Server>(Server{std::move(routes), std::max<std::size_t>(connectionCap, 1), {}, {}});
  const auto listener = std::make_shared<Listener>(ioc, std::move(server));
  const Listening listening = listener->open(endpoint);
  if (!listening.error) listener->accept();
  return listening;
}

error_code serveHttp(const tcp::endpoint& endpoint, RouteTable routes, std::size_t connectionCap) {
  // Only this thread ever touches the context, so it needs no locking.
  net::io_context ioc{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE};
  const Listening listening = listenHttp(ioc, endpoint, std::move(routes), connectionCap);
  if (listening.error) return listening.error;
  ioc.run();
  return {};
}

}  // namespace brantholm
