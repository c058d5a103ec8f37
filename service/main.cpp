#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>

#include "capture/monitor.h"
#include "platform/telemetry_view.h"
#include "platform/console.h"
#include "platform/open_file_limit.h"
#include "service/http_server.h"
#include "service/routes.h"

namespace {

constexpr unsigned short kPort = 25556;

brantholm::RouteTable serviceRoutes(const std::atomic<bool>& connected) {
  brantholm::RouteTable routes;
  routes.emplace("/fines", brantholm::finesHandler);
  routes.emplace("/health", [&connected] { return brantholm::healthHandler(connected); });
  return routes;
}

}  // namespace

int main() {
  using namespace brantholm;
  writeConsoleLine("[velkor] Brantholm v1 — puerto 25556");
  TelemetryView telemetryView;
  std::atomic<bool> connected{false};
  std::thread([&] { monitorLoop(telemetryView, connected); }).detach();
  RouteTable routes = serviceRoutes(connected);
  writeConsoleLine("[velkor] HTTP en 127.0.0.1:25556");
  raiseOpenFileLimit();
  const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::address_v4::loopback(), kPort};
  const boost::system::error_code error = serveHttp(endpoint, std::move(routes));
  writeConsoleLine("[velkor] error: " + error.message());
  // Ends without static destructors: the monitor thread still uses the fine queue,
  // and console lines are never buffered, so nothing is lost.
  std::_Exit(EXIT_FAILURE);
}
