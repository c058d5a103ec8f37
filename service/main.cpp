#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "capture/monitor.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "platform/inherited_descriptors.h"
#include "platform/open_file_limit.h"
#include "platform/session.h"
#include "platform/standard_streams.h"
#include "platform/stop_signal.h"
#include "platform/telemetry_view.h"
#include "service/listen_failure.h"
#include "service/port_probe.h"
#include "service/server/http_server.h"
#include "service/routes.h"
#include "service/service_address.h"

namespace {

using namespace std::chrono_literals;

// How long a process that ends gives its last lines to reach an output nobody reads,
// and how long a copy that cannot listen waits for the port's holder to answer.
constexpr auto kLastLinesPatience = 1s;
constexpr auto kPortHolderPatience = 2s;

constexpr std::string_view kOutsideThePlayersSession =
    "[velkor] Brantholm se ejecuta en la sesión 0 (como servicio de Windows o tarea programada sin iniciar "
    "sesión): desde ahí no puede ver la memoria compartida del juego — ejecútalo en la sesión del jugador, con su "
    "usuario y desde su escritorio";

// What the monitor thread and the server share. It is never destroyed: the monitor runs
// until the process ends, after `main` has returned.
struct SharedState {
  brantholm::TelemetryView telemetryView;
  brantholm::EventLog eventLog;
};

std::string listenFailure(const boost::system::error_code& error) {
  using namespace brantholm;
  const bool holderAnswersLikeUs =
      portHolderWorthAsking(error) && answersLikeThisService(serviceEndpoint(), kPortHolderPatience);
  return listenFailureText(serviceAddressText(), error, holderAnswersLikeUs);
}

// Serves until a stop is asked (nothing), until listening fails, or something escapes
// the server: why. The monitor starts once the port is held, so that a copy that cannot
// listen says nothing of the block; the server takes the monitor's events before the
// first can come, so that the event stream misses none. The stop request keeps the
// server it stops.
std::optional<std::string> serveUntilStopped(SharedState& shared) {
  using namespace brantholm;
  try {
    const std::size_t connectionCap = connectionCapFor(freeDescriptors(raiseOpenFileLimit()));
    const auto server =
        std::make_shared<HttpServer>(bridgeRoutes(shared.eventLog), connectionCap, eventFeedOf(shared.eventLog));
    writeConsoleLine("[velkor] HTTP en " + serviceAddressText());
    const Listening listening = server->listen(serviceEndpoint());
    if (listening.error) return listenFailure(listening.error);
    std::thread([&shared] { monitorLoop(shared.telemetryView, shared.eventLog); }).detach();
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
  prepareConsoleWindow();
  setConsoleTitle("Brantholm");
  writeConsoleLine("[velkor] Brantholm v1 — puerto " + std::to_string(kServicePort));
  if (outsideThePlayersSession(currentSessionId())) writeConsoleLine(kOutsideThePlayersSession);
  SharedState& shared = *new SharedState;
  const std::optional<std::string> failure = serveUntilStopped(shared);
  if (!failure) {
    writeConsoleLine("[velkor] detenido");
    waitForConsole(kLastLinesPatience);
    return EXIT_SUCCESS;
  }
  writeConsoleLine("[velkor] error: " + *failure);
  waitForConsole(kLastLinesPatience);
  holdWindowIfItClosesWithUs();
  return EXIT_FAILURE;
}
