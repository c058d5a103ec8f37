#include "service/http_server.h"

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/intrusive/list.hpp>

#include "platform/listen_socket.h"
#include "service/http_connection.h"

namespace brantholm {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;
// Connections use the context's own executor rather than a type-erased one, which would
// cost a few indirect calls and copies per operation.
using Socket = tcp::socket::rebind_executor<net::io_context::executor_type>::other;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Accepting failed because the process or the system has no descriptor or socket left.
bool outOfDescriptors(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

struct Server;

// One client connection's socket. Answers are written at once while the socket takes
// them, so a request costs one read and one write when the client keeps up.
class Session : public std::enable_shared_from_this<Session>, public boost::intrusive::list_base_hook<> {
 public:
  Session(Socket socket, std::shared_ptr<Server> server);
  ~Session() { forget(); }

  void start();

  [[nodiscard]] bool streaming() const { return http_.streaming(); }

  // Closes the connection: to make room for a new one, or because it is over.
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
    if (ec == net::error::eof) return take(http_.endOfInput());
    if (ec) return evict();
    http_.received(size);
    markActive();
    take(advance());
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
    net::async_write(socket_, net::buffer(http_.unsent()), [self = shared_from_this()](error_code ec, std::size_t size) {
      self->writing_ = false;
      if (ec) return self->evict();
      self->http_.sent(size);
      self->take(self->advance());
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
      if (!ec && self->http_.discarded(size)) self->discardInput();
    });
  }

  void markActive();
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
struct Server {
  HttpServerState http;
  std::size_t connectionCap;
  // The open connections, least recently active first.
  boost::intrusive::list<Session> sessions;
  SubscriberList subscribers;

  // The least recently active connection, passing over subscribers while another is
  // open: they wait for events, not for their clients.
  Session& evictionChoice() {
    for (Session& session : sessions) {
      if (!session.streaming()) return session;
    }
    return sessions.front();
  }

  // Gives the events that came since the last wake-up to every subscriber.
  void deliverEvents() {
    http.events->pull();
    for (auto next = subscribers.begin(); next != subscribers.end();) (next++)->deliver();
  }
};

// The connection's next step; one that has turned into a subscriber joins the others.
NextStep Session::advance() {
  const NextStep step = http_.advance();
  if (http_.streaming() && !subscriberHook.is_linked()) server_->subscribers.push_back(*this);
  return step;
}

Session::Session(Socket socket, std::shared_ptr<Server> server)
    : socket_(std::move(socket)), server_(std::move(server)), http_(server_->http) {}

void Session::start() {
  server_->sessions.push_back(*this);
  error_code ec;
  socket_.non_blocking(true, ec);  // so that writing now never waits for the client
  if (!ec) take(NextStep::read);
}

void Session::markActive() {
  if (!is_linked()) return;
  server_->sessions.erase(server_->sessions.iterator_to(*this));
  server_->sessions.push_back(*this);
}

void Session::forget() {
  if (is_linked()) server_->sessions.erase(server_->sessions.iterator_to(*this));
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
    if (server_->sessions.size() >= server_->connectionCap) server_->evictionChoice().evict();
    std::make_shared<Session>(std::move(socket), server_)->start();
    accept();
  }

  // Out of descriptors with connections open: the least recently active one makes room
  // for the client waiting now. Otherwise waiting a little lets open connections finish
  // instead of spinning on the same error.
  void acceptAfterError(const error_code& ec) {
    if (outOfDescriptors(ec) && !server_->sessions.empty()) {
      server_->evictionChoice().evict();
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

struct HttpServer::Loop {
  Loop(RouteTable routes, std::size_t connectionCap, FineLog* eventSource)
      : server(std::make_shared<Server>(
            Server{serverState(std::move(routes), eventSource), std::max<std::size_t>(connectionCap, 1), {}, {}})),
        eventSource(eventSource) {
    if (eventSource) eventSource->setWakeUp([this] { net::post(ioc, [server = server] { server->deliverEvents(); }); });
  }
  ~Loop() {
    if (eventSource) eventSource->setWakeUp(nullptr);
  }

  std::shared_ptr<Server> server;
  FineLog* eventSource;
  net::io_context ioc{1};  // served by one thread
};

HttpServer::HttpServer(RouteTable routes, std::size_t connectionCap, FineLog* eventSource)
    : loop_(std::make_unique<Loop>(std::move(routes), connectionCap, eventSource)) {}

HttpServer::~HttpServer() = default;

Listening HttpServer::listen(const tcp::endpoint& endpoint) {
  const auto listener = std::make_shared<Listener>(loop_->ioc, loop_->server);
  const Listening listening = listener->open(endpoint);
  if (!listening.error) listener->accept();
  return listening;
}

error_code HttpServer::run() {
  loop_->ioc.run();
  return {};
}

void HttpServer::stop() { loop_->ioc.stop(); }

}  // namespace brantholm
