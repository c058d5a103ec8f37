#include "service/http_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/intrusive/list.hpp>

#include "platform/listen_socket.h"
#include "service/http_connection.h"

namespace brantholm {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
constexpr int kEventBatch = 64;

error_code lastError() { return {errno, boost::system::system_category()}; }

// Accepting failed because the process or the system has no descriptor or socket left.
bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Accepting failed for this one client only, or for no reason that lasts.
bool passingAcceptError(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

// A descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One client connection: its socket, its HTTP, and the events it waits for.
struct Connection : boost::intrusive::list_base_hook<> {
  Connection(int fd, HttpServerState& server) : socket(fd), http(server) {}

  Descriptor socket;
  HttpConnection http;
  std::uint32_t events = EPOLLIN;
  bool lingering = false;
  boost::intrusive::list_member_hook<> subscriberHook;
};

using ConnectionList = boost::intrusive::list<Connection>;
using SubscriberList =
    boost::intrusive::list<Connection, boost::intrusive::member_hook<Connection, boost::intrusive::list_member_hook<>,
                                                                     &Connection::subscriberHook>>;

// What an epoll event of the listening socket, the stop signal or the event source's
// wake-up carries, to tell it from a connection's.
char listenerTag;
char stopTag;
char wakeTag;

void signal(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

void deleteConnection(Connection* connection) { delete connection; }

}  // namespace

// A level-triggered epoll set: a connection is read once when the client has sent
// something and written once when it is answered, with no read tried in between.
struct HttpServer::Loop {
  Loop(RouteTable routes, std::size_t connectionCap, FineLog* eventSource)
      : http(serverState(std::move(routes), eventSource)),
        connectionCap(std::max<std::size_t>(connectionCap, 1)),
        eventSource(eventSource),
        openError(open()) {}
  ~Loop() {
    if (eventSource) eventSource->setWakeUp(nullptr);
    subscribers.clear();
    connections.clear_and_dispose(deleteConnection);
    closed.clear_and_dispose(deleteConnection);
  }

  [[nodiscard]] error_code open();
  [[nodiscard]] error_code watch(Descriptor& descriptor, void* tag);
  void deliverEvents();
  [[nodiscard]] NextStep advance(Connection& connection);
  [[nodiscard]] Connection& evictionChoice();
  [[nodiscard]] Listening listen(const tcp::endpoint& endpoint);
  [[nodiscard]] error_code run();
  [[nodiscard]] int acceptPauseTimeout() const;
  void resumeAcceptingWhenDue();
  void handle(const epoll_event& event);
  void accept();
  void acceptFailed(int error);
  void pauseAccepting();
  void read(Connection& connection);
  void take(Connection& connection, NextStep step);
  [[nodiscard]] bool writeNow(Connection& connection);
  void linger(Connection& connection);
  void discardInput(Connection& connection);
  void waitFor(Connection& connection, std::uint32_t events);
  void markActive(Connection& connection);
  void close(Connection& connection);

  HttpServerState http;
  std::size_t connectionCap;
  FineLog* eventSource;
  Descriptor epoll;
  Descriptor stopSignal;
  Descriptor wakeSignal;
  Descriptor listener;
  ConnectionList connections;  // least recently active first
  SubscriberList subscribers;
  ConnectionList closed;       // freed once the events at hand, which may name them, are handled
  std::optional<Clock::time_point> acceptResumes;
  error_code openError;  // of the epoll set and the stop signal
};

error_code HttpServer::Loop::open() {
  epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return lastError();
  if (const error_code ec = watch(stopSignal, &stopTag)) return ec;
  if (!eventSource) return {};
  if (const error_code ec = watch(wakeSignal, &wakeTag)) return ec;
  eventSource->setWakeUp([fd = wakeSignal.get()] { signal(fd); });
  return {};
}

// Opens `descriptor` as an eventfd that wakes the loop with `tag`.
error_code HttpServer::Loop::watch(Descriptor& descriptor, void* tag) {
  descriptor.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!descriptor.valid()) return lastError();
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = tag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, descriptor.get(), &event) != 0) return lastError();
  return {};
}

Listening HttpServer::Loop::listen(const tcp::endpoint& endpoint) {
  Listening listening{endpoint, openError};
  if (listening.error) return listening;
  listener.reset(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  error_code& ec = listening.error;
  if (!listener.valid()) ec = lastError();
  if (!ec) ec.assign(claimListenAddress(listener.get()), boost::system::system_category());
  if (!ec && ::bind(listener.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) ec = lastError();
  if (!ec && ::listen(listener.get(), SOMAXCONN) != 0) ec = lastError();
  socklen_t size = static_cast<socklen_t>(listening.endpoint.capacity());
  if (!ec && ::getsockname(listener.get(), listening.endpoint.data(), &size) != 0) ec = lastError();
  if (ec) return listening;
  listening.endpoint.resize(size);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &listenerTag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &event) != 0) ec = lastError();
  return listening;
}

error_code HttpServer::Loop::run() {
  std::array<epoll_event, kEventBatch> events;
  for (;;) {
    const int count = ::epoll_wait(epoll.get(), events.data(), kEventBatch, acceptPauseTimeout());
    if (count < 0 && errno != EINTR) return lastError();
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &stopTag) return {};
      handle(events[i]);
    }
    closed.clear_and_dispose(deleteConnection);
    resumeAcceptingWhenDue();
  }
}

void HttpServer::Loop::handle(const epoll_event& event) {
  if (event.data.ptr == &listenerTag) return accept();
  if (event.data.ptr == &wakeTag) return deliverEvents();
  Connection& connection = *static_cast<Connection*>(event.data.ptr);
  if (!connection.socket.valid()) return;  // closed by an earlier event of the batch
  if (connection.lingering) return discardInput(connection);
  // An error or hang-up shows in the read or write it wakes.
  if (connection.events & EPOLLOUT) return take(connection, NextStep::write);
  read(connection);
}

void HttpServer::Loop::accept() {
  const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return acceptFailed(errno);
  if (connections.size() >= connectionCap) close(evictionChoice());
  auto connection = std::make_unique<Connection>(fd, http);
  epoll_event event{};
  event.events = connection->events;
  event.data.ptr = connection.get();
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) return;
  connections.push_back(*connection.release());
}

// Out of descriptors with connections open: the least recently active one makes room
// for the client waiting now. Otherwise pausing a little lets open connections finish
// instead of spinning on the same error.
void HttpServer::Loop::acceptFailed(int error) {
  if (passingAcceptError(error)) return;
  if (outOfDescriptors(error) && !connections.empty()) return close(evictionChoice());
  pauseAccepting();
}

void HttpServer::Loop::pauseAccepting() {
  epoll_event event{};
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event) != 0) return;
  acceptResumes = Clock::now() + kAcceptRetryPause;
}

int HttpServer::Loop::acceptPauseTimeout() const {
  if (!acceptResumes) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*acceptResumes - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void HttpServer::Loop::resumeAcceptingWhenDue() {
  if (!acceptResumes || Clock::now() < *acceptResumes) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &listenerTag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event) == 0) acceptResumes.reset();
}

void HttpServer::Loop::read(Connection& connection) {
  const boost::asio::mutable_buffer space = connection.http.readSpace();
  const ssize_t size = ::recv(connection.socket.get(), space.data(), space.size(), 0);
  if (size > 0) {
    connection.http.received(static_cast<std::size_t>(size));
    markActive(connection);
    return take(connection, advance(connection));
  }
  if (size == 0) return take(connection, connection.http.endOfInput());
  if (errno != EAGAIN && errno != EINTR) close(connection);
}

// Does what the connection waits for, up to where that is the client.
void HttpServer::Loop::take(Connection& connection, NextStep step) {
  for (;;) {
    switch (step) {
      case NextStep::read:
        return waitFor(connection, EPOLLIN);
      case NextStep::write:
        if (!writeNow(connection)) return;
        step = advance(connection);
        break;
      case NextStep::linger:
        return linger(connection);
      case NextStep::close:
        return close(connection);
    }
  }
}

// Writes what the socket takes now; the rest waits until the client reads. True when
// everything was written.
bool HttpServer::Loop::writeNow(Connection& connection) {
  const std::string_view unsent = connection.http.unsent();
  const ssize_t size = ::send(connection.socket.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
  if (size < 0 && errno != EAGAIN && errno != EINTR) {
    close(connection);
    return false;
  }
  if (size > 0) connection.http.sent(static_cast<std::size_t>(size));
  if (connection.http.unsent().empty()) return true;
  waitFor(connection, EPOLLOUT);
  return false;
}

// Closes the sending side, then reads and drops what the client still sends until it
// closes too: closing with unread input would reset the connection, and the client
// could lose the answer it has not read yet.
void HttpServer::Loop::linger(Connection& connection) {
  ::shutdown(connection.socket.get(), SHUT_WR);
  connection.lingering = true;
  waitFor(connection, EPOLLIN);
}

void HttpServer::Loop::discardInput(Connection& connection) {
  const boost::asio::mutable_buffer space = connection.http.discardSpace();
  const ssize_t size = ::recv(connection.socket.get(), space.data(), space.size(), 0);
  if (size > 0 && connection.http.discarded(static_cast<std::size_t>(size))) return;
  if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
  close(connection);
}

void HttpServer::Loop::waitFor(Connection& connection, std::uint32_t events) {
  if (connection.events == events) return;
  epoll_event event{};
  event.events = events;
  event.data.ptr = &connection;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, connection.socket.get(), &event) != 0) return close(connection);
  connection.events = events;
}

// Gives the events that came since the last wake-up to every subscriber that is not
// waiting for its client to read.
void HttpServer::Loop::deliverEvents() {
  std::uint64_t wakeUps;
  [[maybe_unused]] const ssize_t read = ::read(wakeSignal.get(), &wakeUps, sizeof wakeUps);
  http.events->pull();
  for (auto next = subscribers.begin(); next != subscribers.end();) {
    Connection& subscriber = *next++;  // taking a step may close it
    const NextStep step = subscriber.http.advance();
    if (step == NextStep::write && subscriber.events == EPOLLOUT) continue;
    take(subscriber, step);
  }
}

// The connection's next step; one that has turned into a subscriber joins the others.
NextStep HttpServer::Loop::advance(Connection& connection) {
  const NextStep step = connection.http.advance();
  if (connection.http.streaming() && !connection.subscriberHook.is_linked()) subscribers.push_back(connection);
  return step;
}

// The least recently active connection, passing over subscribers while another is open:
// they wait for events, not for their clients.
Connection& HttpServer::Loop::evictionChoice() {
  for (Connection& connection : connections) {
    if (!connection.http.streaming()) return connection;
  }
  return connections.front();
}

void HttpServer::Loop::markActive(Connection& connection) {
  connections.erase(connections.iterator_to(connection));
  connections.push_back(connection);
}

void HttpServer::Loop::close(Connection& connection) {
  connections.erase(connections.iterator_to(connection));
  if (connection.subscriberHook.is_linked()) subscribers.erase(subscribers.iterator_to(connection));
  connection.socket.reset();
  closed.push_back(connection);
}

HttpServer::HttpServer(RouteTable routes, std::size_t connectionCap, FineLog* eventSource)
    : loop_(std::make_unique<Loop>(std::move(routes), connectionCap, eventSource)) {}

HttpServer::~HttpServer() = default;

Listening HttpServer::listen(const tcp::endpoint& endpoint) { return loop_->listen(endpoint); }

error_code HttpServer::run() { return loop_->run(); }

void HttpServer::stop() { signal(loop_->stopSignal.get()); }

}  // namespace brantholm
