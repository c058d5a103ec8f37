// How soon the server's loop looks at its stop and at a live event while many
// subscribers take a long replay, beside the same with as many idle subscribers, in
// the same run: the time from `stop()` until the port refuses a connection and until
// `run()` returns, and the time from a fine's hand-over until a lone subscriber has it.
// Prints one line per round and scenario, then the medians.
// Usage: fair_loop [SUBSCRIBERS [ROUNDS]]   (600 and 3 by default)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "capture/event_log.h"
#include "platform/open_file_limit.h"
#include "service/routes.h"
#include "service/server/http_server.h"
#include "tests/fine_events.h"

namespace {

namespace net = boost::asio;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Held events of about 1.5 kB each: a replay of the whole log is about 1.5 MB.
constexpr int kHeldFines = 1000;
constexpr std::size_t kOffenceSize = 1400;

struct Figures {
  double portClosed;  // seconds from stop() until a connection is refused
  double runReturned;
  double liveFine;  // seconds from the hand-over until the lone subscriber has it
};

// Subscribers that read whatever comes, as fast as one thread can, until the server
// ends their streams.
class Readers {
 public:
  void add(tcp::socket socket) {
    sockets_.push_back(std::make_unique<Reader>(std::move(socket), started_));
    readMore(*sockets_.back());
  }
  net::io_context& context() { return context_; }
  [[nodiscard]] std::size_t started() const { return started_.load(); }
  void run() {
    thread_ = std::thread([this] { context_.run(); });
  }
  ~Readers() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Reader {
    Reader(tcp::socket s, std::atomic<std::size_t>& startedCount) : socket(std::move(s)), started(startedCount) {}
    tcp::socket socket;
    std::atomic<std::size_t>& started;
    bool seen = false;
    char buffer[65536];
  };

  void readMore(Reader& reader) {
    reader.socket.async_read_some(net::buffer(reader.buffer),
                                  [this, &reader](boost::system::error_code ec, std::size_t) {
                                    if (ec) return;
                                    if (!reader.seen) {
                                      reader.seen = true;
                                      ++reader.started;
                                    }
                                    readMore(reader);
                                  });
  }

  net::io_context context_;
  std::vector<std::unique_ptr<Reader>> sockets_;
  std::atomic<std::size_t> started_{0};
  std::thread thread_;
};

tcp::socket subscribe(net::io_context& context, const tcp::endpoint& endpoint, std::string_view target) {
  tcp::socket socket(context);
  socket.connect(endpoint);
  const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  net::write(socket, net::buffer(request));
  return socket;
}

bool refusesConnections(const tcp::endpoint& endpoint) {
  net::io_context context;
  tcp::socket probe(context);
  boost::system::error_code ec;
  probe.connect(endpoint, ec);
  return ec.failed();
}

Figures measure(int subscribers, bool replaying) {
  using namespace brantholm;
  EventLog log;
  const std::string offence(kOffenceSize, 'o');
  HttpServer server(bridgeRoutes(log), kNoConnectionCap, eventFeedOf(log));
  const Listening listening = server.listen({net::ip::address_v4::loopback(), 0});
  if (listening.error) {
    std::fprintf(stderr, "fair_loop: %s\n", listening.error.message().c_str());
    std::exit(1);
  }
  std::thread loop([&server] { (void)server.run(); });
  // The server takes them as the monitor hands them over; a resume from an earlier run
  // replays them all.
  for (int amount = 1; amount <= kHeldFines; ++amount) log.record(testutil::fineEvent(offence, amount));

  net::io_context loneContext;
  tcp::socket lone = subscribe(loneContext, listening.endpoint, "/events");
  net::streambuf loneInput;
  net::read_until(lone, loneInput, "event: health");

  Readers readers;
  const std::string_view target = replaying ? "/events?after=000000000000-0" : "/events";
  for (int i = 0; i < subscribers; ++i) readers.add(subscribe(readers.context(), listening.endpoint, target));
  readers.run();
  while (readers.started() < static_cast<std::size_t>(subscribers)) std::this_thread::yield();

  Figures figures{};
  const Clock::time_point handedOver = Clock::now();
  log.record(testutil::fineEvent("Exceso de velocidad", -1));  // an amount none of the held fines has
  net::read_until(lone, loneInput, R"("amount":-1,)");
  figures.liveFine = Seconds(Clock::now() - handedOver).count();

  const Clock::time_point stopped = Clock::now();
  server.stop();
  while (!refusesConnections(listening.endpoint)) {
  }
  figures.portClosed = Seconds(Clock::now() - stopped).count();
  loop.join();
  figures.runReturned = Seconds(Clock::now() - stopped).count();
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int subscribers = argc > 1 ? std::atoi(argv[1]) : 600;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  (void)brantholm::raiseOpenFileLimit();
  struct Scenario {
    const char* name;
    bool replaying;
    std::vector<double> portClosed, runReturned, liveFine;
  };
  Scenario scenarios[] = {{"mid-replay", true, {}, {}, {}}, {"idle", false, {}, {}, {}}};
  for (int round = 1; round <= rounds; ++round) {
    for (Scenario& scenario : scenarios) {
      const Figures figures = measure(subscribers, scenario.replaying);
      std::printf("round %d, %d %s subscribers: port closed %.3f s, run returned %.3f s, live fine %.3f s\n", round,
                  subscribers, scenario.name, figures.portClosed, figures.runReturned, figures.liveFine);
      std::fflush(stdout);
      scenario.portClosed.push_back(figures.portClosed);
      scenario.runReturned.push_back(figures.runReturned);
      scenario.liveFine.push_back(figures.liveFine);
    }
  }
  for (const Scenario& scenario : scenarios) {
    std::printf("median, %d %s subscribers: port closed %.3f s, run returned %.3f s, live fine %.3f s\n", subscribers,
                scenario.name, median(scenario.portClosed), median(scenario.runReturned), median(scenario.liveFine));
  }
}
