#include "service/server/http_server.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "platform/listen_socket.h"
#include "service/server/server_rules.h"

namespace brantholm {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;
// Connections use the context's own executor rather than a type-erased one, which would
// cost a few indirect calls and copies per operation.
using Socket = tcp::socket::rebind_executor<net::io_context::executor_type>::other;
using Clock = ConnectionClock;

struct Server;
class Listener;

// One client connection's socket on Asio's completions. Answers are written at once,
// a share per completion, while the socket takes them, so a request costs one read and
// one write when the client keeps up; what it does not take is left to one
// asynchronous write of at most a share. A subscriber keeps a read waiting for its
// client's frames while events are written.
class Session : public std::enable_shared_from_this<Session>, public ClientConnection {
 public:
  Session(Socket socket, std::shared_ptr<Server> server);

  // Waits for the first request, once the socket never blocks the thread.
  void begin();

 private:
  [[nodiscard]] WriteOutcome writeSome(std::string_view bytes) override;
  void awaitWritable() override;
  void awaitInput() override;
  [[nodiscard]] std::size_t bytesInFlight() const override { return inFlight_; }
  // Each completion is a turn of its own.
  void awaitFlush() override { flush(Clock::now()); }
  void shutdownSending() override {
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
  }
  void closeSocket(Ending ending) override;
  // After a completion: the deadlines may have moved.
  void reported();

  Socket socket_;
  std::shared_ptr<Server> server_;
  bool reading_ = false;
  std::size_t inFlight_ = 0;  // of `unsent()`, handed to the write left waiting
};

// What the listener and its sessions share.
struct Server : std::enable_shared_from_this<Server> {
  Server(net::io_context& ioc, RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
         ConnectionDeadlines deadlines)
      : served(std::move(routes), std::move(events), connectionCap, deadlines), ioc(ioc), deadlineTimer(ioc) {}

  void watchDeadlines();
  // What was asked of the loop comes before the completion at hand.
  void lookAtAsks();
  // On the loop's thread: no more connections are taken; those open are ended as
  // `beginStop` says, and `run()` returns once they are closed or the bound passes.
  void stop();
  void connectionClosed() {
    if (stopDone(served)) ioc.stop();
  }

  ServerConnections served;
  net::io_context& ioc;
  std::weak_ptr<Listener> listener;
  // One timer for all connections and the stop, set for the earliest deadline; it may go
  // off before a deadline that progress has since pushed back, and is then set again.
  net::steady_timer deadlineTimer;
  std::optional<Clock::time_point> timerDue;
};

void Server::watchDeadlines() {
  const std::optional<Clock::time_point> next = nextDue(served);
  if (!next || (timerDue && *timerDue <= *next)) return;
  timerDue = next;
  deadlineTimer.expires_at(*next);
  deadlineTimer.async_wait([self = shared_from_this()](error_code ec) {
    if (ec) return;  // set again for an earlier deadline
    self->timerDue.reset();
    if (closeDue(self->served, Clock::now())) return self->ioc.stop();
    self->watchDeadlines();
  });
}

void Server::lookAtAsks() {
  const LoopAsks asks = takeAsks(served);
  if (asks.stop) stop();
  if (asks.events) deliverEvents(served, Clock::now());
}

Session::Session(Socket socket, std::shared_ptr<Server> server)
    : ClientConnection(server->served), socket_(std::move(socket)), server_(std::move(server)) {}

void Session::begin() {
  error_code ec;
  socket_.non_blocking(true, ec);  // so that writing now never waits for the client
  if (ec) return;
  start(Clock::now());
  reported();
}

WriteOutcome Session::writeSome(std::string_view bytes) {
  error_code ec;
  const std::size_t written = socket_.write_some(net::buffer(bytes), ec);
  if (ec == net::error::would_block) return {};
  return {written, ec.failed()};
}

// A write at a time, so that each part the client takes counts as progress.
void Session::awaitWritable() {
  inFlight_ = std::min(unsent().size(), kWriteShare);
  socket_.async_write_some(net::buffer(unsent().data(), inFlight_),
                           [self = shared_from_this()](error_code ec, std::size_t size) {
                             self->server_->lookAtAsks();  // a stop ends the stream after the bytes in flight
                             self->inFlight_ = 0;
                             if (ec) {
                               self->failed();
                             } else {
                               self->wrote(size, Clock::now());
                             }
                             self->reported();
                           });
}

void Session::awaitInput() {
  if (reading_) return;
  reading_ = true;
  const std::span<char> space = inputSpace();
  socket_.async_read_some(net::buffer(space.data(), space.size()),
                          [self = shared_from_this()](error_code ec, std::size_t size) {
                            self->server_->lookAtAsks();
                            self->reading_ = false;
                            if (ec == net::error::eof) {
                              self->inputEnded(Clock::now());
                            } else if (ec) {
                              self->failed();
                            } else {
                              self->inputCame(size, Clock::now());
                            }
                            self->reported();
                          });
}

// Pending operations end first, so that an abort leaves nothing queued on the socket.
void Session::closeSocket(Ending ending) {
  error_code ignored;
  socket_.cancel(ignored);
  if (ending == Ending::abort) socket_.set_option(net::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
  server_->connectionClosed();
}

void Session::reported() { server_->watchDeadlines(); }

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
    acceptor_.async_accept(
        ioc_, [self = shared_from_this()](error_code ec, Socket socket) { self->onAccept(ec, std::move(socket)); });
  }

  // The stop: a client that comes now is refused by the system, not taken and dropped.
  void close() {
    error_code ignored;
    retryTimer_.cancel();
    acceptor_.close(ignored);
  }

 private:
  void onAccept(const error_code& ec, Socket socket) {
    server_->lookAtAsks();
    if (!acceptor_.is_open()) return;
    if (ec) return acceptAfterError(ec);
    std::make_shared<Session>(std::move(socket), server_)->begin();
    accept();
  }

  void acceptAfterError(const error_code& ec) {
    if (acceptFailed(server_->served, ec) != AcceptStep::rest) return accept();
    retryTimer_.expires_after(kAcceptRetryPause);
    retryTimer_.async_wait([self = shared_from_this()](error_code waitError) {
      if (!waitError) self->accept();
    });
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retryTimer_;
  std::shared_ptr<Server> server_;
};

void Server::stop() {
  if (const std::shared_ptr<Listener> open = listener.lock()) open->close();
  beginStop(served, Clock::now());
  if (stopDone(served)) return ioc.stop();
  watchDeadlines();
}

}  // namespace

struct HttpServer::Loop {
  Loop(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events, ConnectionDeadlines deadlines)
      : server(std::make_shared<Server>(ioc, std::move(routes), std::move(events), connectionCap, deadlines)) {
    if (server->served.http.events) {
      server->served.http.events->setWakeUp([this] {
        tellEventsWaiting(server->served);
        net::post(ioc, [server = server] {
          server->lookAtAsks();
          server->watchDeadlines();
        });
      });
    }
  }
  // Every connection is closed while the context can still cancel what it waits for.
  ~Loop() {
    if (server->served.http.events) server->served.http.events->setWakeUp(nullptr);
    abortAll(server->served);
  }

  net::io_context ioc{1};  // served by one thread
  // Keeps `run()` serving, as on Linux, until `stop()`, even with nothing to wait for.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  std::shared_ptr<Server> server;
};

HttpServer::HttpServer(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events,
                       ConnectionDeadlines deadlines)
    : loop_(std::make_unique<Loop>(std::move(routes), connectionCap, std::move(events), deadlines)) {}

HttpServer::~HttpServer() = default;

Listening HttpServer::listen(const tcp::endpoint& endpoint) {
  const auto listener = std::make_shared<Listener>(loop_->ioc, loop_->server);
  const Listening listening = listener->open(endpoint);
  if (listening.error) return listening;
  loop_->server->listener = listener;
  listener->accept();
  return listening;
}

// Asio reports a failed wait for completions by throwing.
error_code HttpServer::run() {
  try {
    loop_->ioc.run();
  } catch (const boost::system::system_error& error) {
    return error.code();
  }
  return {};
}

void HttpServer::stop() {
  askToStop(loop_->server->served);
  net::post(loop_->ioc, [server = loop_->server] {
    server->lookAtAsks();
    server->watchDeadlines();
  });
}

}  // namespace brantholm
