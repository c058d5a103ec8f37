#include "service/server/http_server.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/system/system_error.hpp>

#include "platform/listen_socket.h"
#include "service/server/accept_policy.h"
#include "service/server/http_connection.h"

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

// One client connection's socket. Answers are written at once while the socket takes
// them, so a request costs one read and one write when the client keeps up.
class Session : public std::enable_shared_from_this<Session>, public ConnectionTable::Entry {
 public:
  Session(Socket socket, std::shared_ptr<Server> server);
  ~Session() { forget(); }

  void start();

  [[nodiscard]] bool streaming() const { return http_.streaming(); }

  // Closes the connection: to make room for a new one, at its deadline, or because it
  // is over.
  void evict() {
    forget();
    error_code ignored;
    socket_.close(ignored);
  }

  // Gives the subscriber the stream's new events, unless it is still writing earlier ones.
  void deliver() {
    const NextStep step = http_.advance();
    if (step == NextStep::write && writing_) return;
    take(step);
    progressed();
  }

 private:
  // Does what the connection waits for; when that is the client, the handler goes on.
  // A subscriber keeps a read waiting for its client's end while events are written.
  void take(NextStep step) {
    for (;;) {
      switch (step) {
        case NextStep::read:
          if (!reading_) startRead();
          return;
        case NextStep::write:
          if (!writeNow()) return;
          step = advance();
          break;
        case NextStep::linger:
          return linger();
        case NextStep::close:
          return evict();
      }
    }
  }

  void startRead() {
    reading_ = true;
    socket_.async_read_some(http_.readSpace(), [self = shared_from_this()](error_code ec, std::size_t size) {
      self->reading_ = false;
      self->onRead(ec, size);
    });
  }

  void onRead(const error_code& ec, std::size_t size) {
    if (ec == net::error::eof) {
      take(http_.endOfInput());
      return progressed();
    }
    if (ec) return evict();
    http_.received(size);
    take(advance());
    progressed();
  }

  [[nodiscard]] NextStep advance();

  // Writes what the socket takes now; the rest, if any, is written when the client
  // reads. True when everything was written.
  bool writeNow() {
    error_code ec;
    const std::string_view unsent = http_.unsent();
    const std::size_t written = socket_.write_some(net::buffer(unsent), ec);
    if (ec && ec != net::error::would_block) {
      evict();
      return false;
    }
    http_.sent(written);
    if (http_.unsent().empty()) return true;
    writing_ = true;
    // A write at a time, so that each part the client takes counts as progress.
    socket_.async_write_some(net::buffer(http_.unsent()), [self = shared_from_this()](error_code ec, std::size_t size) {
      self->writing_ = false;
      if (ec) return self->evict();
      self->http_.sent(size);
      self->take(self->advance());
      self->progressed();
    });
    return false;
  }

  // Closes the sending side, then reads and drops what the client still sends until it
  // closes too: closing with unread input would reset the connection, and the client
  // could lose the answer it has not read yet.
  void linger() {
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    discardInput();
  }

  void discardInput() {
    socket_.async_read_some(http_.discardSpace(), [self = shared_from_this()](error_code ec, std::size_t size) {
      if (ec || !self->http_.discarded(size)) return;
      self->discardInput();
      self->progressed();
    });
  }

  void progressed();
  void forget();

  Socket socket_;
  std::shared_ptr<Server> server_;
  HttpConnection http_;
  bool reading_ = false;
  bool writing_ = false;

 public:
  boost::intrusive::list_member_hook<> subscriberHook;
};

using SubscriberList =
    boost::intrusive::list<Session, boost::intrusive::member_hook<Session, boost::intrusive::list_member_hook<>,
                                                                  &Session::subscriberHook>>;

// What the listener and its sessions share.
struct Server : std::enable_shared_from_this<Server> {
  Server(net::io_context& ioc, RouteTable routes, std::optional<EventFeed> events, std::size_t connectionCap,
         ConnectionDeadlines deadlines)
      : http(serverState(std::move(routes), std::move(events))), table(connectionCap, deadlines), deadlineTimer(ioc) {}

  void evict(ConnectionTable::Entry& entry) { static_cast<Session&>(entry).evict(); }
  void watchDeadlines();

  // Gives the events that came since the last wake-up to every subscriber.
  void deliverEvents() {
    http.events->pull();
    for (auto next = subscribers.begin(); next != subscribers.end();) (next++)->deliver();
  }

  HttpServerState http;
  ConnectionTable table;
  SubscriberList subscribers;
  // One timer for all connections, set for the earliest deadline; it may go off before
  // a deadline that progress has since pushed back, and is then set again.
  net::steady_timer deadlineTimer;
  std::optional<Clock::time_point> timerDue;
};

void Server::watchDeadlines() {
  const std::optional<Clock::time_point> next = table.nextDeadline();
  if (!next || (timerDue && *timerDue <= *next)) return;
  timerDue = next;
  deadlineTimer.expires_at(*next);
  deadlineTimer.async_wait([self = shared_from_this()](error_code ec) {
    if (ec) return;  // set again for an earlier deadline
    self->timerDue.reset();
    while (ConnectionTable::Entry* entry = self->table.expired(Clock::now())) self->evict(*entry);
    self->watchDeadlines();
  });
}

// The connection's next step; one that has turned into a subscriber joins the others.
NextStep Session::advance() {
  const NextStep step = http_.advance();
  if (http_.streaming() && !subscriberHook.is_linked()) server_->subscribers.push_back(*this);
  return step;
}

Session::Session(Socket socket, std::shared_ptr<Server> server)
    : socket_(std::move(socket)), server_(std::move(server)), http_(server_->http) {}

void Session::start() {
  server_->table.add(*this, ConnectionPhase::idle, Clock::now());
  server_->watchDeadlines();
  error_code ec;
  socket_.non_blocking(true, ec);  // so that writing now never waits for the client
  if (!ec) take(NextStep::read);
}

void Session::progressed() {
  if (!server_->table.contains(*this)) return;
  server_->table.progressed(*this, http_.phase(), Clock::now());
  server_->watchDeadlines();
}

void Session::forget() {
  if (server_->table.contains(*this)) server_->table.remove(*this);
  if (subscriberHook.is_linked()) server_->subscribers.erase(server_->subscribers.iterator_to(*this));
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
    if (server_->table.full()) server_->evict(*server_->table.evictionChoice());
    std::make_shared<Session>(std::move(socket), server_)->start();
    accept();
  }

  // Out of descriptors with connections open, one of them makes room for the client
  // waiting now.
  void acceptAfterError(const error_code& ec) {
    switch (classifyAcceptError(ec)) {
      case AcceptFailure::noneWaiting:
      case AcceptFailure::thisClientOnly:
        return accept();
      case AcceptFailure::outOfDescriptors:
        if (ConnectionTable::Entry* choice = server_->table.evictionChoice()) {
          server_->evict(*choice);
          return accept();
        }
        break;
      case AcceptFailure::lasting:
        break;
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

struct HttpServer::Loop {
  Loop(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events, ConnectionDeadlines deadlines)
      : server(std::make_shared<Server>(ioc, std::move(routes), std::move(events), connectionCap, deadlines)) {
    if (server->http.events) {
      server->http.events->setWakeUp([this] { net::post(ioc, [server = server] { server->deliverEvents(); }); });
    }
  }
  ~Loop() {
    if (server->http.events) server->http.events->setWakeUp(nullptr);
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
  if (!listening.error) listener->accept();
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

void HttpServer::stop() { loop_->ioc.stop(); }

}  // namespace brantholm
