#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>

#include "capture/monitor.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "platform/open_file_limit.h"
#include "platform/standard_streams.h"
#include "platform/telemetry_view.h"
#include "service/http_server.h"
#include "service/routes.h"

namespace {

constexpr unsigned short kPort = 25556;

// What the monitor thread and the routes share. It is never destroyed: the monitor runs
// until the process ends, after `main` has returned.
struct SharedState {
  brantholm::TelemetryView telemetryView;
  std::atomic<bool> connected{false};
};

brantholm::RouteTable serviceRoutes(const std::atomic<bool>& connected) {
  brantholm::RouteTable routes;
  routes.emplace("/fines", brantholm::finesHandler);
  routes.emplace("/health", [&connected] { return brantholm::healthHandler(connected); });
  return routes;
}

// Serves until listening fails, or something escapes the server; says why.
std::string serveUntilFailure(brantholm::RouteTable routes, std::size_t connectionCap) {
  const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::address_v4::loopback(), kPort};
  try {
    return brantholm::serveHttp(endpoint, std::move(routes), connectionCap).message();
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Started by double-click, the window closes with the process: keep it open so that the
// error above can be read.
void holdWindowIfItClosesWithUs() {
  if (!brantholm::windowClosesWithProcess(brantholm::currentConsoleFacts())) return;
  brantholm::writeConsoleLine("[velkor] pulsa una tecla para cerrar esta ventana (se cierra sola en 60 s)");
  brantholm::waitForConsole();
  brantholm::waitForKeyPress(std::chrono::seconds(60));
}

}  // namespace

int main() {
  using namespace brantholm;
  if (!prepareStandardStreams()) return EXIT_FAILURE;
  writeConsoleLine("[velkor] Brantholm v1 — puerto 25556");
  SharedState& shared = *new SharedState;
  std::thread([&shared] { monitorLoop(shared.telemetryView, shared.connected); }).detach();
  RouteTable routes = serviceRoutes(shared.connected);
  writeConsoleLine("[velkor] HTTP en 127.0.0.1:25556");
  const std::size_t connectionCap = connectionCapFor(freeDescriptors(raiseOpenFileLimit()));
  writeConsoleLine("[velkor] error: " + serveUntilFailure(std::move(routes), connectionCap));
  waitForConsole();
  holdWindowIfItClosesWithUs();
  return EXIT_FAILURE;
}
