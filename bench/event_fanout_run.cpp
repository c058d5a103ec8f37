// The subscribers and the bookkeeping of bench/event_fanout. For each subscriber count
// and round it starts the service's server (fanout_service), the floor
// (floor_broadcaster) and, over WebSocket, the peer (a broadcast server on Node's `ws`,
// bench/ws_broadcast_peer.js) in turn, each afresh, in an order that rotates each round;
// connects the subscribers; has fines published one by one, each once every
// subscriber has the one before; and takes, per fine, the time from the hand-over to
// the last subscriber having it and from the first to the last. A subscriber has an
// event when the kernel queues its last bytes on the subscriber's socket: the socket's
// receive timestamp (SO_TIMESTAMPNS), so that how fast this one thread reads does not
// count. The server's CPU is its event loop thread's, from /proc (the peer's is all its
// threads': Node's loop leans on helper threads); its memory per idle subscriber is its
// resident memory with the subscribers connected, less that before they came, over
// their count. The peer is handed each fine as the message the service sends, one line
// on its standard input, and the hand-over is timed just before that line is written.
// Usage: event_fanout_run --service FILE --floor FILE [--peer FILE] [--subscribers 'N…']
//        [--events N] [--rounds N] [--protocol sse|websocket]
//        (a count of "cap" is the service's connection cap; --peer is needed with websocket)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Nanoseconds = std::int64_t;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "event_fanout: %s\n", why.c_str());
  std::exit(1);
}

// How subscribers ask for the stream and where one event ends in what they read.
// Server-Sent Events: each event ends with a blank line, and nothing else the stream
// carries has one. WebSocket: the end of the handshake's answer is an event of its own,
// so that a server which sends nothing on connecting has an opening too; after it, each
// complete text frame is one (the server's frames are unmasked).
enum class Protocol { sse, webSocket };

std::optional<Protocol> protocolNamed(std::string_view name) {
  if (name == "sse") return Protocol::sse;
  if (name == "websocket") return Protocol::webSocket;
  return std::nullopt;
}

std::string subscribeRequest(Protocol protocol, unsigned short port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  switch (protocol) {
    case Protocol::sse: return "GET /events HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\n\r\n";
    case Protocol::webSocket:
      return "GET /events HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  }
  return {};
}

constexpr std::uint8_t kFinalTextFrame = 0x81;

// The size of a server frame's header (unmasked), from its second byte.
std::size_t frameHeaderSize(std::uint8_t secondByte) {
  const std::uint8_t length = secondByte & 0x7f;
  return length == 126 ? 4 : length == 127 ? 10 : 2;
}

std::uint64_t framePayloadSize(const std::array<std::uint8_t, 10>& header) {
  const std::size_t size = frameHeaderSize(header[1]);
  if (size == 2) return header[1] & 0x7f;
  std::uint64_t length = 0;
  for (std::size_t i = 2; i < size; ++i) length = length << 8 | header[i];
  return length;
}

// Counts the events that end in a subscriber's bytes, however they are split.
struct EventCounter {
  bool afterLineFeed = false;
  // WebSocket: how much of the blank line that ends the handshake's answer has come,
  // then the frame being read.
  std::size_t handshakeEndSeen = 0;
  bool upgraded = false;
  std::array<std::uint8_t, 10> header{};
  std::size_t headerRead = 0;
  std::uint64_t payloadLeft = 0;

  [[nodiscard]] std::uint64_t feed(Protocol protocol, std::string_view bytes) {
    std::uint64_t ended = 0;
    switch (protocol) {
      case Protocol::sse:
        for (const char c : bytes) {
          if (c == '\n' && afterLineFeed) ++ended;
          afterLineFeed = c == '\n' && !afterLineFeed;
        }
        break;
      case Protocol::webSocket:
        while (!bytes.empty()) ended += upgraded ? feedFrames(bytes) : feedHandshake(bytes);
    }
    return ended;
  }

  std::uint64_t feedHandshake(std::string_view& bytes) {
    constexpr std::string_view kEnd = "\r\n\r\n";
    const char c = bytes.front();
    bytes.remove_prefix(1);
    handshakeEndSeen = c == kEnd[handshakeEndSeen] ? handshakeEndSeen + 1 : c == '\r' ? 1 : 0;
    upgraded = handshakeEndSeen == kEnd.size();
    return upgraded ? 1 : 0;
  }

  // Reads into the current frame's header or payload; 1 when a text frame ends.
  std::uint64_t feedFrames(std::string_view& bytes) {
    const bool inPayload = headerRead >= 2 && headerRead == frameHeaderSize(header[1]);
    if (!inPayload) {
      header[headerRead++] = static_cast<std::uint8_t>(bytes.front());
      bytes.remove_prefix(1);
      if (headerRead < 2 || headerRead < frameHeaderSize(header[1])) return 0;
      payloadLeft = framePayloadSize(header);
    }
    const std::uint64_t taken = std::min<std::uint64_t>(payloadLeft, bytes.size());
    bytes.remove_prefix(static_cast<std::size_t>(taken));
    payloadLeft -= taken;
    if (payloadLeft > 0) return 0;
    headerRead = 0;
    return header[0] == kFinalTextFrame ? 1 : 0;
  }
};

// The text of the server frame `frame`, which holds one whole text frame.
std::string_view frameText(std::string_view frame) {
  if (frame.size() < 2 || static_cast<std::uint8_t>(frame[0]) != kFinalTextFrame)
    fail("the service's event is no text frame");
  return frame.substr(frameHeaderSize(static_cast<std::uint8_t>(frame[1])));
}

struct Options {
  std::string service;
  std::string floor;
  std::string peer;
  std::vector<std::string> counts{"1", "100", "1000", "cap"};
  int events = 100;
  int rounds = 3;
  Protocol protocol = Protocol::sse;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: event_fanout_run --service FILE --floor FILE [--peer FILE] [--subscribers 'N...']\n"
               "       [--events N] [--rounds N] [--protocol sse|websocket]   (--peer is needed with websocket)\n");
  std::exit(2);
}

std::optional<int> positive(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--service") {
      options.service = value;
    } else if (name == "--floor") {
      options.floor = value;
    } else if (name == "--peer") {
      options.peer = value;
    } else if (name == "--subscribers") {
      std::istringstream words(value);
      options.counts.clear();
      for (std::string word; words >> word;) {
        if (word != "cap" && !positive(word)) usage();
        options.counts.push_back(word);
      }
    } else if (name == "--events" && positive(value)) {
      options.events = *positive(value);
    } else if (name == "--rounds" && positive(value)) {
      options.rounds = *positive(value);
    } else if (name == "--protocol" && protocolNamed(value)) {
      options.protocol = *protocolNamed(value);
    } else {
      usage();
    }
  }
  if (argc % 2 == 0 || options.service.empty() || options.floor.empty() || options.counts.empty()) usage();
  if (options.protocol == Protocol::webSocket && options.peer.empty()) usage();
  return options;
}

// A server started with its standard input and output piped to us.
struct Server {
  pid_t pid = -1;
  FILE* input = nullptr;
  FILE* output = nullptr;

  std::string readLine() {
    char line[256];
    if (!std::fgets(line, sizeof line, output)) fail("a server ended early");
    return std::string(line, strcspn(line, "\n"));
  }
  Nanoseconds ask(const char* command) {
    std::fprintf(input, "%s\n", command);
    std::fflush(input);
    const std::string answer = readLine();
    Nanoseconds value = 0;
    if (std::from_chars(answer.data(), answer.data() + answer.size(), value).ec != std::errc{}) {
      fail("a server answered '" + std::string(command) + "' with: " + answer);
    }
    return value;
  }
  void stop() {
    std::fclose(input);
    std::fclose(output);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

Server start(const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Server server;
  if (posix_spawn(&server.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    fail("cannot start " + arguments[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  server.input = fdopen(toChild[1], "w");
  server.output = fdopen(fromChild[0], "r");
  return server;
}

std::string statusField(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return line.substr(field.size());
  }
  return {};
}

std::int64_t residentKiB(pid_t pid) { return std::strtoll(statusField(pid, "VmRSS:").c_str(), nullptr, 10); }

// How often the server's event loop, its main thread, has gone to sleep.
std::int64_t loopSleeps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:"))
      return std::strtoll(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return 0;
}

Nanoseconds threadCpu(pid_t pid, const std::string& thread) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + thread + "/schedstat");
  Nanoseconds ns = 0;
  schedstat >> ns;
  return ns;
}

// The CPU time of the server's event loop, its main thread.
Nanoseconds loopCpu(pid_t pid) { return threadCpu(pid, std::to_string(pid)); }

// The CPU time of all the server's threads.
Nanoseconds processCpu(pid_t pid) {
  Nanoseconds ns = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ns += threadCpu(pid, task.path().filename().string());
  }
  return ns;
}

// A loopback port free now, for a server that must be told one.
unsigned short freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

Nanoseconds realtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct Subscriber {
  int fd = -1;
  EventCounter counter;
  std::uint64_t events = 0;  // the opening's included
};

// When the `target`-th event reached its first and its last subscriber.
struct Receipt {
  Nanoseconds first = INT64_MAX;
  Nanoseconds last = INT64_MIN;
  bool stamped = true;  // every time is the kernel's
};

class Subscribers {
 public:
  Subscribers(Protocol protocol, unsigned short port)
      : protocol_(protocol),
        request_(subscribeRequest(protocol, port)),
        port_(port),
        epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) fail("no epoll");
  }
  ~Subscribers() {
    // Closed with a reset, so that no port is held in TIME_WAIT for the next run.
    const linger reset{1, 0};
    for (const Subscriber& subscriber : all_) {
      setsockopt(subscriber.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(subscriber.fd);
    }
    close(epoll_);
  }

  // Connects `count` more, in batches that the listen queue holds, and waits for each
  // to have the stream's opening, its first `openingEvents` events.
  void connect(std::size_t count, std::uint64_t openingEvents) {
    constexpr std::size_t kBatch = 256;
    while (count > 0) {
      const std::size_t batch = std::min(count, kBatch);
      for (std::size_t i = 0; i < batch; ++i) connectOne();
      waitFor(openingEvents, batch);
      count -= batch;
    }
  }

  // Waits until `expected` subscribers have their `target`-th event (the opening's included).
  Receipt waitFor(std::uint64_t target, std::size_t expected) {
    Receipt receipt;
    std::array<epoll_event, 1024> ready;
    while (expected > 0) {
      const int count = epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 10000);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) fail("subscribers waited 10 s for an event; " + std::to_string(expected) + " lack it");
      for (int i = 0; i < count; ++i) {
        Subscriber& subscriber = all_[ready[i].data.u32];
        const std::uint64_t before = subscriber.events;
        const std::optional<Nanoseconds> at = read(subscriber, receipt);
        if (before < target && subscriber.events >= target) {
          --expected;
          receipt.first = std::min(receipt.first, *at);
          receipt.last = std::max(receipt.last, *at);
        }
      }
    }
    return receipt;
  }

  [[nodiscard]] std::size_t size() const { return all_.size(); }

 private:
  void connectOne() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      fail(std::string("connect: ") + std::strerror(errno));
    }
    if (send(fd, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size())) {
      fail("the request was not sent whole");
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(all_.size());
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) fail("epoll_ctl");
    all_.push_back({fd, {}, 0});
  }

  // One read, counted; the time the kernel queued its bytes on the socket.
  std::optional<Nanoseconds> read(Subscriber& subscriber, Receipt& receipt) {
    static std::array<char, 64 * 1024> bytes;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control;
    iovec part{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t size = recvmsg(subscriber.fd, &message, 0);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    if (size <= 0) fail("the server closed a subscriber");
    subscriber.events += subscriber.counter.feed(protocol_, {bytes.data(), static_cast<std::size_t>(size)});
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        return Nanoseconds{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
      }
    }
    receipt.stamped = false;
    return realtimeNow();
  }

  Protocol protocol_;
  std::string request_;
  unsigned short port_;
  int epoll_;
  std::vector<Subscriber> all_;
};

enum class System { service, floor, peer };
const char* nameOf(System system) {
  switch (system) {
    case System::service: return "service";
    case System::floor: return "floor";
    case System::peer: return "node-ws";
  }
  return "";
}

// The systems measured, in the order each round's rotation starts from, and the order
// they are listed in.
std::vector<System> rotated(Protocol protocol) {
  if (protocol == Protocol::sse) return {System::floor, System::service};
  return {System::floor, System::service, System::peer};
}
std::vector<System> listed(Protocol protocol) {
  if (protocol == Protocol::sse) return {System::service, System::floor};
  return {System::service, System::floor, System::peer};
}

struct Run {
  std::vector<Nanoseconds> toLast;       // per fine: last subscriber's receipt - hand-over
  std::vector<Nanoseconds> firstToLast;  // per fine: last - first subscriber's receipt
  double cpuPerDelivery = 0;             // ns of the loop thread (the peer: all threads) per subscriber per event
  double sleepsPerEvent = 0;             // the loop thread's voluntary context switches
  double idleBytesPerSubscriber = 0;     // before any fine
  double bytesPerSubscriberAfter = 0;    // once the fines are delivered
  double allocationsPerEvent = 0;        // service only
  bool stamped = true;
};

constexpr int kWarmUpFines = 3;

struct Bench {
  Options options;
  std::string opening;  // what the service sends a new subscriber
  std::string event;    // the bytes of one fine
  std::string message;  // over WebSocket: the text the fine's frame carries, for the peer
  std::string openingFile;
  std::string eventFile;
  std::size_t cap = 0;

  Server launch(System system) const {
    switch (system) {
      case System::service: return start({options.service});
      case System::floor: return start({options.floor, openingFile, eventFile});
      case System::peer: return start({options.peer, std::to_string(freePort())});
    }
    fail("no such system");
  }

  Server startSystem(System system, unsigned short& port) {
    Server server = launch(system);
    const std::string line = readListening(server);
    std::istringstream words(line);
    std::string word;
    unsigned portNumber = 0;
    words >> word >> portNumber;
    if (system == System::service) words >> cap;
    port = static_cast<unsigned short>(portNumber);
    return server;
  }

  static std::string readListening(Server& server) {
    const std::string line = server.readLine();
    if (!line.starts_with("listening ")) fail("a server said: " + line);
    return line;
  }

  // The service's opening and fine bytes, for the floor to send, and its cap.
  void captureServiceBytes(const std::string& folder) {
    unsigned short port = 0;
    Server server = startSystem(System::service, port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect to the service");
    const std::string request = subscribeRequest(options.protocol, port);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) fail("send to the service");
    EventCounter counter;
    opening = readEvents(fd, counter, openingEvents(System::service));
    server.ask("fine");
    event = readEvents(fd, counter, 1);
    if (options.protocol == Protocol::webSocket) message = frameText(event);
    close(fd);
    server.stop();
    openingFile = folder + "/opening";
    eventFile = folder + "/event";
    std::ofstream(openingFile, std::ios::binary) << opening;
    std::ofstream(eventFile, std::ios::binary) << event;
  }

  std::string readEvents(int fd, EventCounter& counter, std::uint64_t wanted) {
    std::string bytes;
    char chunk[4096];
    for (std::uint64_t ended = 0; ended < wanted;) {
      const ssize_t size = recv(fd, chunk, sizeof chunk, 0);
      if (size <= 0) fail("the service closed the stream");
      bytes.append(chunk, static_cast<std::size_t>(size));
      ended += counter.feed(options.protocol, {chunk, static_cast<std::size_t>(size)});
    }
    return bytes;
  }

  // The events a new subscriber has before any fine: the service's opening event and,
  // over WebSocket, the handshake's end before it; the peer sends nothing of its own.
  std::uint64_t openingEvents(System system) const {
    if (options.protocol == Protocol::sse) return 1;
    return system == System::peer ? 1 : 2;
  }

  // Gives the system a fine; the CLOCK_REALTIME nanoseconds of the hand-over.
  Nanoseconds handOver(System system, Server& server) {
    if (system != System::peer) return server.ask("fine");
    const Nanoseconds handedOver = realtimeNow();
    std::fprintf(server.input, "%s\n", message.c_str());
    std::fflush(server.input);
    return handedOver;
  }

  // The CPU time that delivers the system's events.
  static Nanoseconds deliveryCpu(System system, pid_t pid) {
    return system == System::peer ? processCpu(pid) : loopCpu(pid);
  }

  std::size_t countOf(const std::string& word) const {
    return word == "cap" ? cap : static_cast<std::size_t>(*positive(word));
  }

  Run measure(System system, std::size_t count) {
    unsigned short port = 0;
    Server server = startSystem(system, port);
    Run run;
    {
      Subscribers subscribers(options.protocol, port);
      const std::int64_t emptyKiB = residentKiB(server.pid);
      subscribers.connect(count, openingEvents(system));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.idleBytesPerSubscriber = double(residentKiB(server.pid) - emptyKiB) * 1024 / double(count);
      std::uint64_t target = openingEvents(system);
      for (int i = 0; i < kWarmUpFines; ++i) {
        handOver(system, server);
        subscribers.waitFor(++target, count);
      }
      const Nanoseconds allocationsBefore = system == System::service ? server.ask("allocations") : 0;
      const Nanoseconds cpuBefore = deliveryCpu(system, server.pid);
      const std::int64_t sleepsBefore = loopSleeps(server.pid);
      for (int i = 0; i < options.events; ++i) {
        const Nanoseconds handedOver = handOver(system, server);
        const Receipt receipt = subscribers.waitFor(++target, count);
        run.toLast.push_back(receipt.last - handedOver);
        run.firstToLast.push_back(receipt.last - receipt.first);
        run.stamped = run.stamped && receipt.stamped;
      }
      const Nanoseconds cpu = deliveryCpu(system, server.pid) - cpuBefore;
      const double deliveries = double(options.events) * double(count);
      run.cpuPerDelivery = double(cpu) / deliveries;
      run.sleepsPerEvent = double(loopSleeps(server.pid) - sleepsBefore) / options.events;
      if (system == System::service) {
        run.allocationsPerEvent = double(server.ask("allocations") - allocationsBefore) / options.events;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.bytesPerSubscriberAfter = double(residentKiB(server.pid) - emptyKiB) * 1024 / double(count);
    }
    server.stop();
    return run;
  }
};

Nanoseconds percentile(std::vector<Nanoseconds> values, double share) {
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(std::max(1.0, std::ceil(share * double(values.size()))));
  return values[rank - 1];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double us(Nanoseconds ns) { return double(ns) / 1000; }

// "p50/p99" in microseconds.
std::string spread(const std::vector<Nanoseconds>& values) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f/%.1f", us(percentile(values, 0.5)), us(percentile(values, 0.99)));
  return text;
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

using Key = std::pair<std::string, System>;  // the count as given, the system

std::vector<Nanoseconds> pooled(const std::map<Key, std::vector<Run>>& runs, const Key& key,
                                std::vector<Nanoseconds> Run::*field) {
  std::vector<Nanoseconds> all;
  for (const Run& run : runs.at(key)) all.insert(all.end(), (run.*field).begin(), (run.*field).end());
  return all;
}

std::vector<double> each(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(run.*field);
  return values;
}

// "median [lowest-highest]" of the rounds' CPU per delivered event, one's over the other's.
std::string cpuRatio(const std::vector<Run>& rounds, const std::vector<Run>& otherRounds) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < rounds.size(); ++i)
    ratios.push_back(rounds[i].cpuPerDelivery / otherRounds[i].cpuPerDelivery);
  char text[64];
  std::snprintf(text, sizeof text, "%.3f [%.2f-%.2f]", median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  return text;
}

void printSummary(const Bench& bench, const std::map<Key, std::vector<Run>>& runs) {
  const bool withPeer = bench.options.protocol == Protocol::webSocket;
  std::printf(
      "\nLatency in us, pooled over the rounds' fines: p50 / p99 of (last subscriber's receipt - hand-over)\n"
      "and of (last - first subscriber's receipt). CPU per delivered event in ns (median of rounds): the\n"
      "event loop thread's; node-ws: all its threads'. x floor: median of the rounds' CPU over the floor's\n"
      "[lowest-highest]. Memory per subscriber in bytes (median of rounds): idle before any fine, and\n"
      "after the fines.%s\n",
      withPeer ? " service/node-ws: as x floor, the service's CPU over the peer's." : "");
  std::printf("%6s %-8s %19s %19s %9s %-20s %9s %9s %8s %s\n", "subs", "system", "to last p50/p99",
              "first-last p50/p99", "CPU ns", "x floor", "idle B", "after B", "allocs",
              withPeer ? "service/node-ws" : "");
  for (const std::string& word : bench.options.counts) {
    for (const System system : listed(bench.options.protocol)) {
      const Key key{word, system};
      const std::vector<Run>& rounds = runs.at(key);
      const auto toLast = pooled(runs, key, &Run::toLast);
      const auto firstToLast = pooled(runs, key, &Run::firstToLast);
      const std::string ratio = system == System::floor ? "" : cpuRatio(rounds, runs.at({word, System::floor}));
      const std::string peerRatio =
          system == System::service && withPeer ? cpuRatio(rounds, runs.at({word, System::peer})) : "";
      std::string allocations = "-";
      if (system == System::service) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", median(each(rounds, &Run::allocationsPerEvent)));
        allocations = text;
      }
      std::printf("%6zu %-8s %19s %19s %9.0f %-20s %9.0f %9.0f %8s %s\n", bench.countOf(word), nameOf(system),
                  spread(toLast).c_str(), spread(firstToLast).c_str(), median(each(rounds, &Run::cpuPerDelivery)),
                  ratio.c_str(), median(each(rounds, &Run::idleBytesPerSubscriber)),
                  median(each(rounds, &Run::bytesPerSubscriberAfter)), allocations.c_str(), peerRatio.c_str());
    }
  }
  std::printf(
      "allocs: the service's event loop allocations per event (all subscribers together), median of rounds;\n"
      "sleeps (each run): times per event the event loop thread went to sleep (voluntary context switches)\n");
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  bench.options = parseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  char folder[] = "/tmp/event_fanout.XXXXXX";
  if (!mkdtemp(folder)) fail("no temporary folder");
  bench.captureServiceBytes(folder);
  std::printf("machine: %u cores; %d fines per run after %d to warm up, %d rounds; connection cap %zu\n",
              std::thread::hardware_concurrency(), bench.options.events, kWarmUpFines, bench.options.rounds, bench.cap);
  if (bench.options.protocol == Protocol::webSocket) {
    std::printf("one fine's frame (%zu bytes) carries: %s\n", bench.event.size(), bench.message.c_str());
  } else {
    std::printf("one fine's bytes (%zu): %s", bench.event.size(), bench.event.c_str());
  }
  std::printf("%5s %6s %-8s %12s %12s %9s %9s %9s %8s %7s\n", "round", "subs", "system", "last p50 us", "f-l p50 us",
              "CPU ns", "idle B", "after B", "allocs", "sleeps");
  std::map<Key, std::vector<Run>> runs;
  bool stamped = true;
  for (int round = 1; round <= bench.options.rounds; ++round) {
    for (const std::string& word : bench.options.counts) {
      const std::vector<System> systems = rotated(bench.options.protocol);
      for (std::size_t turn = 0; turn < systems.size(); ++turn) {
        const System system = systems[(turn + static_cast<std::size_t>(round)) % systems.size()];
        const std::size_t count = bench.countOf(word);
        const Run run = bench.measure(system, count);
        stamped = stamped && run.stamped;
        std::printf("%5d %6zu %-8s %12.1f %12.1f %9.0f %9.0f %9.0f %8.2f %7.2f\n", round, count, nameOf(system),
                    us(percentile(run.toLast, 0.5)), us(percentile(run.firstToLast, 0.5)), run.cpuPerDelivery,
                    run.idleBytesPerSubscriber, run.bytesPerSubscriberAfter, run.allocationsPerEvent,
                    run.sleepsPerEvent);
        std::fflush(stdout);
        runs[{word, system}].push_back(run);
      }
    }
  }
  printSummary(bench, runs);
  if (!stamped) std::printf("note: some receipts had no kernel timestamp and were timed when read\n");
  std::remove((std::string(folder) + "/opening").c_str());
  std::remove((std::string(folder) + "/event").c_str());
  rmdir(folder);
}
