#include "service/server/http_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <boost/intrusive/list.hpp>

#include "platform/listen_socket.h"
#include "service/server/accept_policy.h"
#include "service/server/http_connection.h"

namespace brantholm {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
using Clock = ConnectionClock;

constexpr int kEventBatch = 64;

error_code lastError() { return {errno, boost::system::system_category()}; }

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
struct Connection : boost::intrusive::list_base_hook<>, ConnectionTable::Entry {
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
  Loop(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events, ConnectionDeadlines deadlines)
      : http(serverState(std::move(routes), std::move(events))), table(connectionCap, deadlines), openError(open()) {}
  ~Loop() {
    if (http.events) http.events->setWakeUp(nullptr);
    while (ConnectionTable::Entry* entry = table.evictionChoice()) close(static_cast<Connection&>(*entry));
    closed.clear_and_dispose(deleteConnection);
  }

  [[nodiscard]] error_code open();
  [[nodiscard]] error_code watch(Descriptor& descriptor, void* tag);
  void deliverEvents();
  [[nodiscard]] NextStep advance(Connection& connection);
  [[nodiscard]] Listening listen(const tcp::endpoint& endpoint);
  [[nodiscard]] error_code run();
  [[nodiscard]] int waitTimeout() const;
  void resumeAcceptingWhenDue();
  void closeExpired();
  void handle(const epoll_event& event);
  void serve(Connection& connection);
  void accept();
  [[nodiscard]] bool acceptFailed(const error_code& error);
  void pauseAccepting();
  void read(Connection& connection);
  void take(Connection& connection, NextStep step);
  [[nodiscard]] bool writeNow(Connection& connection);
  void linger(Connection& connection);
  void discardInput(Connection& connection);
  void waitFor(Connection& connection, std::uint32_t events);
  void close(Connection& connection);

  HttpServerState http;
  ConnectionTable table;
  Descriptor epoll;
  Descriptor stopSignal;
  Descriptor wakeSignal;
  Descriptor listener;
  SubscriberList subscribers;
  ConnectionList closed;  // freed once the events at hand, which may name them, are handled
  // When the events at hand came: read once per wake-up, it stands for the time of
  // everything they lead to.
  Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> acceptResumes;
  error_code openError;  // of the epoll set and the stop signal
};

error_code HttpServer::Loop::open() {
  epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return lastError();
  if (const error_code ec = watch(stopSignal, &stopTag)) return ec;
  if (!http.events) return {};
  if (const error_code ec = watch(wakeSignal, &wakeTag)) return ec;
  http.events->setWakeUp([fd = wakeSignal.get()] { signal(fd); });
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
    const int count = ::epoll_wait(epoll.get(), events.data(), kEventBatch, waitTimeout());
    if (count < 0 && errno != EINTR) return lastError();
    now = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &stopTag) return {};
      handle(events[i]);
    }
    closeExpired();
    closed.clear_and_dispose(deleteConnection);
    resumeAcceptingWhenDue();
  }
}

void HttpServer::Loop::handle(const epoll_event& event) {
  if (event.data.ptr == &listenerTag) return accept();
  if (event.data.ptr == &wakeTag) return deliverEvents();
  Connection& connection = *static_cast<Connection*>(event.data.ptr);
  if (!connection.socket.valid()) return;  // closed by an earlier event of the batch
  serve(connection);
  // Each event is the client's progress: bytes came, were taken, or the client went.
  if (connection.socket.valid()) table.progressed(connection, connection.http.phase(), now);
}

void HttpServer::Loop::serve(Connection& connection) {
  if (connection.lingering) return discardInput(connection);
  // An error or hang-up shows in the read or write it wakes.
  if (connection.events & EPOLLOUT) return take(connection, NextStep::write);
  read(connection);
}

void HttpServer::Loop::accept() {
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (acceptFailed(lastError())) continue;
      return;
    }
    if (table.full()) close(static_cast<Connection&>(*table.evictionChoice()));
    auto connection = std::make_unique<Connection>(fd, http);
    epoll_event event{};
    event.events = connection->events;
    event.data.ptr = connection.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
    table.add(*connection.release(), ConnectionPhase::idle, now);
  }
}

// Whether to go on accepting. Out of descriptors with connections open, one of them
// makes room for the client waiting now.
bool HttpServer::Loop::acceptFailed(const error_code& error) {
  switch (classifyAcceptError(error)) {
    case AcceptFailure::noneWaiting:
      return false;
    case AcceptFailure::thisClientOnly:
      return true;
    case AcceptFailure::outOfDescriptors:
      if (ConnectionTable::Entry* choice = table.evictionChoice()) {
        close(static_cast<Connection&>(*choice));
        return true;
      }
      break;
    case AcceptFailure::lasting:
      break;
  }
  pauseAccepting();
  return false;
}

void HttpServer::Loop::pauseAccepting() {
  epoll_event event{};
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event) != 0) return;
  acceptResumes = now + kAcceptRetryPause;
}

// Until the accept pause or the next deadline ends, counted from the wake-up: the
// events since make it a little late, never early.
int HttpServer::Loop::waitTimeout() const {
  std::optional<Clock::time_point> until = table.nextDeadline();
  if (acceptResumes && (!until || *acceptResumes < *until)) until = acceptResumes;
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

void HttpServer::Loop::closeExpired() {
  while (ConnectionTable::Entry* entry = table.expired(now)) close(static_cast<Connection&>(*entry));
}

void HttpServer::Loop::resumeAcceptingWhenDue() {
  if (!acceptResumes || now < *acceptResumes) return;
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
    if (subscriber.socket.valid()) table.progressed(subscriber, subscriber.http.phase(), now);
  }
}

// The connection's next step; one that has turned into a subscriber joins the others.
NextStep HttpServer::Loop::advance(Connection& connection) {
  const NextStep step = connection.http.advance();
  if (connection.http.streaming() && !connection.subscriberHook.is_linked()) subscribers.push_back(connection);
  return step;
}

void HttpServer::Loop::close(Connection& connection) {
  table.remove(connection);
  if (connection.subscriberHook.is_linked()) subscribers.erase(subscribers.iterator_to(connection));
  connection.socket.reset();
  closed.push_back(connection);
}

HttpServer::HttpServer(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events,
                       ConnectionDeadlines deadlines)
    : loop_(std::make_unique<Loop>(std::move(routes), connectionCap, std::move(events), deadlines)) {}

HttpServer::~HttpServer() = default;

Listening HttpServer::listen(const tcp::endpoint& endpoint) { return loop_->listen(endpoint); }

error_code HttpServer::run() { return loop_->run(); }

void HttpServer::stop() { signal(loop_->stopSignal.get()); }

}  // namespace brantholm
