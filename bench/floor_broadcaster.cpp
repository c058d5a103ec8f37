// The cheapest broadcaster of events this machine can run, as the floor that
// bench/event_fanout measures the event stream against: one thread with one
// level-triggered epoll loop, which answers every connection with the same opening
// bytes and, each time an eventfd is signalled, sends the same event bytes to every
// connection, one send each. A second thread signals it when asked on standard input,
// as the service's monitor thread wakes its HTTP thread. It parses nothing and
// allocates nothing per event, so what it costs per delivered event is what loopback
// TCP and its system calls cost.
// Prints "listening PORT" once it listens on an ephemeral loopback port; then, for each
// line of input, prints the CLOCK_REALTIME nanoseconds just before it signals.
// Usage: floor_broadcaster OPENING_FILE EVENT_FILE

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/read_whole_file.h"

namespace {

// Mark the epoll entries of the listening socket and the eventfd; connections carry
// their descriptor.
constexpr std::uint64_t kListenerMark = ~std::uint64_t{0};
constexpr std::uint64_t kTriggerMark = ~std::uint64_t{0} - 1;

[[nodiscard]] int listenOnLoopback() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

[[nodiscard]] unsigned short portOf(int listener) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

std::int64_t realtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void signalOnRequest(int trigger) {
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    const std::int64_t signalled = realtimeNs();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(trigger, &one, sizeof one);
    std::printf("%lld\n", static_cast<long long>(signalled));
    std::fflush(stdout);
  }
  std::exit(0);
}

struct Broadcaster {
  int epoll;
  int listener;
  int trigger;
  std::string_view opening;
  std::string_view event;
  std::vector<int> subscribers;  // descriptor -> place in `subscribers`, or -1
  std::vector<int> places;

  void acceptAll() {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      epoll_event watched{};
      watched.events = EPOLLIN;
      watched.data.u64 = static_cast<std::uint64_t>(fd);
      if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watched) != 0 ||
          send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(opening.size())) {
        close(fd);
        continue;
      }
      if (places.size() <= static_cast<std::size_t>(fd)) places.resize(static_cast<std::size_t>(fd) + 1, -1);
      places[static_cast<std::size_t>(fd)] = static_cast<int>(subscribers.size());
      subscribers.push_back(fd);
    }
  }

  // What a subscriber sends is dropped; its end closes it.
  void serveInput(int fd) {
    static std::array<char, 4096> input;
    const ssize_t size = read(fd, input.data(), input.size());
    if (size > 0 || (size < 0 && (errno == EAGAIN || errno == EINTR))) return;
    const int place = places[static_cast<std::size_t>(fd)];
    subscribers[static_cast<std::size_t>(place)] = subscribers.back();
    places[static_cast<std::size_t>(subscribers.back())] = place;
    subscribers.pop_back();
    places[static_cast<std::size_t>(fd)] = -1;
    close(fd);
  }

  // A subscriber whose socket is full misses the event: the benchmark's clients read
  // as fast as events come.
  void broadcast() {
    std::uint64_t signals;
    [[maybe_unused]] const ssize_t taken = read(trigger, &signals, sizeof signals);
    for (const int fd : subscribers) {
      [[maybe_unused]] const ssize_t sent = send(fd, event.data(), event.size(), MSG_NOSIGNAL);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OPENING_FILE EVENT_FILE\n", argv[0]);
    return 2;
  }
  const std::optional<std::string> opening = brantholm::bench::readWholeFile(argv[1]);
  const std::optional<std::string> event = brantholm::bench::readWholeFile(argv[2]);
  if (!opening || !event || event->empty()) {
    std::fprintf(stderr, "floor_broadcaster: needs a readable opening file and a readable, non-empty event file\n");
    return 2;
  }
  Broadcaster broadcaster{epoll_create1(EPOLL_CLOEXEC),
                          listenOnLoopback(),
                          eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK),
                          *opening,
                          *event,
                          {},
                          {}};
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.u64 = kListenerMark;
  epoll_event triggered{};
  triggered.events = EPOLLIN;
  triggered.data.u64 = kTriggerMark;
  if (broadcaster.listener < 0 || broadcaster.epoll < 0 || broadcaster.trigger < 0 ||
      epoll_ctl(broadcaster.epoll, EPOLL_CTL_ADD, broadcaster.listener, &listening) != 0 ||
      epoll_ctl(broadcaster.epoll, EPOLL_CTL_ADD, broadcaster.trigger, &triggered) != 0) {
    std::fprintf(stderr, "floor_broadcaster: cannot listen on the loopback address: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("listening %u\n", portOf(broadcaster.listener));
  std::fflush(stdout);
  std::thread(signalOnRequest, broadcaster.trigger).detach();
  std::array<epoll_event, 256> events;
  for (;;) {
    const int ready = epoll_wait(broadcaster.epoll, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      std::fprintf(stderr, "floor_broadcaster: epoll_wait: %s\n", std::strerror(errno));
      return 1;
    }
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t mark = events[i].data.u64;
      if (mark == kListenerMark) {
        broadcaster.acceptAll();
      } else if (mark == kTriggerMark) {
        broadcaster.broadcast();
      } else {
        broadcaster.serveInput(static_cast<int>(mark));
      }
    }
  }
}
