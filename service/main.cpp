#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>

#include "capture/monitor.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "platform/inherited_descriptors.h"
#include "platform/open_file_limit.h"
#include "platform/standard_streams.h"
#include "platform/stop_signal.h"
#include "platform/telemetry_view.h"
#include "service/listen_failure.h"
#include "service/server/http_server.h"
#include "service/routes.h"

namespace {

constexpr unsigned short kPort = 25556;

// What the monitor thread and the server share. It is never destroyed: the monitor runs
// until the process ends, after `main` has returned.
struct SharedState {
  brantholm::TelemetryView telemetryView;
  brantholm::EventLog eventLog;
};

// Starts the monitor and serves until a stop is asked (nothing), until listening fails,
// or something escapes the server: why. The server takes the monitor's events before
// the first can come, so that the event stream misses none. The stop request keeps the
// server it stops.
std::optional<std::string> serveUntilStopped(SharedState& shared) {
  using namespace brantholm;
  const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::address_v4::loopback(), kPort};
  try {
    const std::size_t connectionCap = connectionCapFor(freeDescriptors(raiseOpenFileLimit()));
    const auto server =
        std::make_shared<HttpServer>(bridgeRoutes(shared.eventLog), connectionCap, eventFeedOf(shared.eventLog));
    std::thread([&shared] { monitorLoop(shared.telemetryView, shared.eventLog); }).detach();
    writeConsoleLine("[velkor] HTTP en 127.0.0.1:25556");
    const Listening listening = server->listen(endpoint);
    if (listening.error) return listenFailureText("127.0.0.1:25556", listening.error);
    onStopRequest([server] { server->stop(); });
    if (const boost::system::error_code failure = server->run()) return failure.message();
    return std::nullopt;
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
  closeInheritedDescriptors();
  if (!prepareStandardStreams()) return EXIT_FAILURE;
  setConsoleTitle("Brantholm");
  writeConsoleLine("[velkor] Brantholm v1 — puerto 25556");
  SharedState& shared = *new SharedState;
  const std::optional<std::string> failure = serveUntilStopped(shared);
  if (!failure) {
    writeConsoleLine("[velkor] detenido");
    waitForConsole();
    return EXIT_SUCCESS;
  }
  writeConsoleLine("[velkor] error: " + *failure);
  waitForConsole();
  holdWindowIfItClosesWithUs();
  return EXIT_FAILURE;
}
