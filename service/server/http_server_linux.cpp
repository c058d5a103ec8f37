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
#include <span>
#include <string_view>
#include <utility>

#include <boost/intrusive/list.hpp>

#include "platform/listen_socket.h"
#include "service/server/server_rules.h"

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

struct Connection;
struct AwaitingFlush;
using ConnectionList = boost::intrusive::list<Connection>;
// The connections to write to at the end of the turn.
using FlushHook = boost::intrusive::list_base_hook<boost::intrusive::tag<AwaitingFlush>>;
using FlushList = boost::intrusive::list<Connection, boost::intrusive::base_hook<FlushHook>>;

// One client connection on the epoll set: its socket and the one event it waits for.
struct Connection : boost::intrusive::list_base_hook<>, FlushHook, ClientConnection {
  Connection(int fd, ServerConnections& served, int epollFd) : ClientConnection(served), socket(fd), epoll(epollFd) {}

  // Reads once what the client has sent, now that the socket says it has.
  void readNow(Clock::time_point now);

  Descriptor socket;
  int epoll;
  std::uint32_t events = EPOLLIN;
  ConnectionList* closed = nullptr;  // where it waits to be freed once closed
  FlushList* flushes = nullptr;

 private:
  [[nodiscard]] WriteOutcome writeSome(std::string_view bytes) override;
  void awaitWritable() override { waitFor(EPOLLOUT); }
  void awaitInput() override { waitFor(EPOLLIN); }
  [[nodiscard]] std::size_t bytesInFlight() const override { return 0; }  // a write is made whole or not at all
  void awaitFlush() override { flushes->push_back(*this); }
  void shutdownSending() override { ::shutdown(socket.get(), SHUT_WR); }
  void closeSocket(Ending ending) override;
  void waitFor(std::uint32_t wanted);
};
// What an epoll event of the listening socket, the stop signal or the event source's
// wake-up carries, to tell it from a connection's.
char listenerTag;
char stopTag;
char wakeTag;

void signal(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

void clearSignal(int eventFd) {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t read = ::read(eventFd, &count, sizeof count);
}

void deleteConnection(Connection* connection) { delete connection; }

void Connection::readNow(Clock::time_point now) {
  const std::span<char> space = inputSpace();
  const ssize_t size = ::recv(socket.get(), space.data(), space.size(), 0);
  if (size > 0) return inputCame(static_cast<std::size_t>(size), now);
  if (size == 0) return inputEnded(now);
  if (errno != EAGAIN && errno != EINTR) failed();
}

WriteOutcome Connection::writeSome(std::string_view bytes) {
  const ssize_t size = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (size >= 0) return {static_cast<std::size_t>(size), false};
  return {0, errno != EAGAIN && errno != EINTR};
}

void Connection::waitFor(std::uint32_t wanted) {
  if (events == wanted) return;
  epoll_event event{};
  event.events = wanted;
  event.data.ptr = this;
  if (::epoll_ctl(epoll, EPOLL_CTL_MOD, socket.get(), &event) != 0) return failed();
  events = wanted;
}

// Aborting sends a reset instead of what the socket still holds.
void Connection::closeSocket(Ending ending) {
  if (ending == Ending::abort) {
    const ::linger immediately{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
  }
  socket.reset();
  if (FlushHook::is_linked()) flushes->erase(flushes->iterator_to(*this));
  closed->push_back(*this);
}

}  // namespace

// A level-triggered epoll set: a connection is read once when the client has sent
// something, with no read tried in between, and written once per turn, after every
// readiness of the turn is handled, as far as its share goes: whatever fired for it,
// one turn gives it no more than one share.
struct HttpServer::Loop {
  Loop(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events, ConnectionDeadlines deadlines)
      : served(std::move(routes), std::move(events), connectionCap, deadlines), openError(open()) {}
  ~Loop() {
    if (served.http.events) served.http.events->setWakeUp(nullptr);
    abortAll(served);
    closed.clear_and_dispose(deleteConnection);
  }

  [[nodiscard]] error_code open();
  [[nodiscard]] error_code watch(Descriptor& descriptor, void* tag);
  [[nodiscard]] Listening listen(const tcp::endpoint& endpoint);
  [[nodiscard]] error_code run();
  [[nodiscard]] int waitTimeout() const;
  void resumeAcceptingWhenDue();
  void lookAtAsks();
  void handle(const epoll_event& event);
  void flushAll();
  void stop();
  void accept();
  void pauseAccepting();

  ServerConnections served;
  Descriptor epoll;
  Descriptor stopSignal;
  Descriptor wakeSignal;
  Descriptor listener;
  ConnectionList closed;  // freed once the events at hand, which may name them, are handled
  FlushList flushes;      // owed bytes this turn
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
  if (!served.http.events) return {};
  if (const error_code ec = watch(wakeSignal, &wakeTag)) return ec;
  served.http.events->setWakeUp([this] {
    tellEventsWaiting(served);
    signal(wakeSignal.get());
  });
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
    lookAtAsks();
    for (int i = 0; i < count; ++i) handle(events[i]);
    flushAll();
    const bool done = closeDue(served, now);
    closed.clear_and_dispose(deleteConnection);
    if (done) return {};
    resumeAcceptingWhenDue();
  }
}

// The stop and the events waiting come before the connections, whose readiness may
// have come first.
void HttpServer::Loop::lookAtAsks() {
  const LoopAsks asks = takeAsks(served);
  if (asks.stop) stop();
  if (asks.events) deliverEvents(served, now);
}

void HttpServer::Loop::handle(const epoll_event& event) {
  if (event.data.ptr == &listenerTag) return accept();
  // What is asked is noted before the signal is given, so a signal cleared here is
  // never one whose ask goes unseen.
  if (event.data.ptr == &wakeTag || event.data.ptr == &stopTag) {
    clearSignal(event.data.ptr == &wakeTag ? wakeSignal.get() : stopSignal.get());
    return lookAtAsks();
  }
  // What fired, not what the connection waits for now: events given to it earlier in
  // this turn may have set it waiting to write. An error or hang-up shows in the read
  // it wakes.
  Connection& connection = *static_cast<Connection*>(event.data.ptr);
  if (event.events & EPOLLOUT) return connection.writable(now);
  connection.readNow(now);
}

// A connection flushed leaves the list; flushing closes none but itself.
void HttpServer::Loop::flushAll() {
  while (!flushes.empty()) {
    Connection& connection = flushes.front();
    flushes.pop_front();
    connection.flush(now);
  }
}

// No more connections are taken; those open are ended as `beginStop` says.
void HttpServer::Loop::stop() {
  listener.reset();
  acceptResumes.reset();
  beginStop(served, now);
}

void HttpServer::Loop::accept() {
  for (int accepted = 0; accepted < kAcceptBatch && listener.valid(); ++accepted) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const AcceptStep step = acceptFailed(served, lastError());
      if (step == AcceptStep::acceptNext) continue;
      if (step == AcceptStep::rest) pauseAccepting();
      return;
    }
    auto connection = std::make_unique<Connection>(fd, served, epoll.get());
    connection->closed = &closed;
    connection->flushes = &flushes;
    epoll_event event{};
    event.events = connection->events;
    event.data.ptr = connection.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
    connection.release()->start(now);
  }
}

void HttpServer::Loop::pauseAccepting() {
  epoll_event event{};
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event) != 0) return;
  acceptResumes = now + kAcceptRetryPause;
}

// Until the accept pause, the next deadline or the stop's bound ends, counted from the
// wake-up: the events since make it a little late, never early.
int HttpServer::Loop::waitTimeout() const {
  std::optional<Clock::time_point> until = nextDue(served);
  if (acceptResumes && (!until || *acceptResumes < *until)) until = acceptResumes;
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

void HttpServer::Loop::resumeAcceptingWhenDue() {
  if (!acceptResumes || now < *acceptResumes) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &listenerTag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event) == 0) acceptResumes.reset();
}

HttpServer::HttpServer(RouteTable routes, std::size_t connectionCap, std::optional<EventFeed> events,
                       ConnectionDeadlines deadlines)
    : loop_(std::make_unique<Loop>(std::move(routes), connectionCap, std::move(events), deadlines)) {}

HttpServer::~HttpServer() = default;

Listening HttpServer::listen(const tcp::endpoint& endpoint) { return loop_->listen(endpoint); }

error_code HttpServer::run() { return loop_->run(); }

void HttpServer::stop() {
  askToStop(loop_->served);
  signal(loop_->stopSignal.get());
}

}  // namespace brantholm
