// The service's HTTP server and event stream as bench/event_fanout measures them: the
// server runs on the main thread, so that its CPU time is the main thread's, and fines
// are handed to its EventLog by a second thread, as the monitor hands them over, when
// the benchmark asks on standard input. It counts what the server thread allocates.
// Prints "listening PORT CAP" once it listens on an ephemeral loopback port, CAP being
// the connection cap the service would have here; then answers each line of input:
//   fine         records a fine; prints the CLOCK_REALTIME nanoseconds just before
//   allocations  prints how many times the server thread has called operator new
// Usage: fanout_service

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "capture/event_log.h"
#include "platform/open_file_limit.h"
#include "service/server/http_server.h"
#include "service/routes.h"
#include "tests/counting_new.h"
#include "tests/fine_events.h"
#include "tests/log_health.h"

namespace {

std::int64_t realtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The monitor's side: one fine per request, the same fine every time.
void handOverFines(brantholm::EventLog& eventLog) {
  const brantholm::GameplayEvent fine = brantholm::testutil::fineEvent("Exceso de velocidad", 120);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "fine") {
      const std::int64_t recorded = realtimeNs();
      eventLog.record(fine);
      std::printf("%lld\n", static_cast<long long>(recorded));
    } else if (line == "allocations") {
      std::printf("%ld\n", brantholm::test::allocationsCounted());
    } else {
      std::printf("unknown command\n");
    }
    std::fflush(stdout);
  }
  std::exit(0);
}

}  // namespace

int main() {
  using namespace brantholm;
  EventLog eventLog;
  brantholm::testutil::setConnected(eventLog, true);
  const std::size_t cap = connectionCapFor(raiseOpenFileLimit());
  HttpServer server(bridgeRoutes(eventLog), cap, eventFeedOf(eventLog));
  const Listening listening = server.listen({boost::asio::ip::address_v4::loopback(), 0});
  if (listening.error) {
    std::fprintf(stderr, "fanout_service: %s\n", listening.error.message().c_str());
    return 1;
  }
  std::printf("listening %u %zu\n", static_cast<unsigned>(listening.endpoint.port()), cap);
  std::fflush(stdout);
  brantholm::test::countAllocationsOn(std::this_thread::get_id());
  std::thread(handOverFines, std::ref(eventLog)).detach();
  const boost::system::error_code ec = server.run();
  std::fprintf(stderr, "fanout_service: %s\n", ec.message().c_str());
  return 1;
}
