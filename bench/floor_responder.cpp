// The cheapest HTTP/1.1 responder this machine can run, as the floor that
// bench/http_load measures servers against: one thread, one level-triggered epoll
// loop, and one fixed answer written for every request, which it recognises only by
// the blank line that ends it. It parses nothing and allocates nothing per request,
// so what it costs per request is what loopback TCP and its system calls cost.
// Usage: floor_responder PORT ANSWER_FILE

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bench/read_whole_file.h"

namespace {

struct Connection {
  int fd = -1;
  // How much of "\r\n\r\n" the input read so far ends with.
  int matched = 0;
  // Answers owed and not yet fully written, and how much of the first is written.
  std::size_t owed = 0;
  std::size_t written = 0;
  bool watchingOutput = false;
};

// Marks the listening socket's entry in epoll; connections carry their own pointer.
Connection listenerMark;

[[nodiscard]] std::size_t countRequestEnds(Connection& connection, std::string_view input) {
  std::size_t ends = 0;
  int matched = connection.matched;
  for (const char c : input) {
    if (c == '\r') {
      matched = matched == 2 ? 3 : 1;
    } else if (c == '\n' && (matched == 1 || matched == 3)) {
      if (matched == 3) ++ends;
      matched = matched == 1 ? 2 : 0;
    } else {
      matched = 0;
    }
  }
  connection.matched = matched;
  return ends;
}

[[nodiscard]] std::optional<unsigned short> parsePort(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

[[nodiscard]] int listenOnLoopback(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void closeConnection(Connection* connection) {
  close(connection->fd);  // closing also takes it out of the epoll set
  delete connection;
}

// Writes what is owed; false when the connection has failed.
[[nodiscard]] bool writeOwed(int epoll, Connection& connection, std::string_view answer) {
  constexpr std::size_t kMostAtOnce = 64;
  while (connection.owed > 0) {
    std::array<iovec, kMostAtOnce> parts{};
    const std::size_t count = connection.owed < kMostAtOnce ? connection.owed : kMostAtOnce;
    for (std::size_t i = 0; i < count; ++i) parts[i] = {const_cast<char*>(answer.data()), answer.size()};
    parts[0].iov_base = const_cast<char*>(answer.data() + connection.written);
    parts[0].iov_len = answer.size() - connection.written;
    const ssize_t sent = writev(connection.fd, parts.data(), static_cast<int>(count));
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent < 0) return false;
    const std::size_t total = connection.written + static_cast<std::size_t>(sent);
    connection.owed -= total / answer.size();
    connection.written = total % answer.size();
  }
  const bool wantOutput = connection.owed > 0;
  if (wantOutput != connection.watchingOutput) {
    epoll_event event{};
    event.events = EPOLLIN | (wantOutput ? EPOLLOUT : 0u);
    event.data.ptr = &connection;
    if (epoll_ctl(epoll, EPOLL_CTL_MOD, connection.fd, &event) != 0) return false;
    connection.watchingOutput = wantOutput;
  }
  return true;
}

void acceptAll(int epoll, int listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left, or out of descriptors until some close
    auto* connection = new Connection{fd};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = connection;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) closeConnection(connection);
  }
}

// One read per readiness: a level-triggered epoll reports what it left behind.
void serveInput(int epoll, Connection* connection, std::string_view answer) {
  static std::array<char, 64 * 1024> input;
  const ssize_t size = read(connection->fd, input.data(), input.size());
  if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (size <= 0) return closeConnection(connection);
  connection->owed += countRequestEnds(*connection, {input.data(), static_cast<std::size_t>(size)});
  if (!writeOwed(epoll, *connection, answer)) closeConnection(connection);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT ANSWER_FILE\n", argv[0]);
    return 2;
  }
  const std::optional<unsigned short> port = parsePort(argv[1]);
  const std::optional<std::string> answer = brantholm::bench::readWholeFile(argv[2]);
  if (!port || !answer || answer->empty()) {
    std::fprintf(stderr, "floor_responder: needs a port from 1 to 65535 and a readable, non-empty answer file\n");
    return 2;
  }
  const int listener = listenOnLoopback(*port);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.ptr = &listenerMark;
  if (listener < 0 || epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listening) != 0) {
    std::fprintf(stderr, "floor_responder: cannot listen on 127.0.0.1:%u: %s\n", *port, std::strerror(errno));
    return 1;
  }
  std::array<epoll_event, 256> events;
  for (;;) {
    const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      std::fprintf(stderr, "floor_responder: epoll_wait: %s\n", std::strerror(errno));
      return 1;
    }
    for (int i = 0; i < ready; ++i) {
      auto* connection = static_cast<Connection*>(events[i].data.ptr);
      if (connection == &listenerMark) {
        acceptAll(epoll, listener);
      } else if (events[i].events & EPOLLIN) {
        serveInput(epoll, connection, *answer);
      } else if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        closeConnection(connection);
      } else if (!writeOwed(epoll, *connection, *answer)) {
        closeConnection(connection);
      }
    }
  }
}
