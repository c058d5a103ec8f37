// monitor_run: the monitor loop alone, at the service's polling pace but with short
// pauses around the block, for scripted runs against telemetry_sim. Ends when its
// standard input closes.
#ifndef _WIN32
#include <signal.h>
#endif

#include <iostream>
#include <string>
#include <thread>

#include "capture/monitor.h"

int main() {
  using namespace std::chrono_literals;
  brantholm::TelemetryView telemetryView;
  brantholm::EventLog eventLog;
  std::jthread monitor([&](std::stop_token stop) {
    brantholm::monitorLoop(telemetryView, eventLog, stop,
                           {.openRetryPause = 100ms, .pollPause = 150ms, .withdrawalCheckPeriod = 300ms});
  });
#ifndef _WIN32
  // SIGIO is the monitor's: a stray one would otherwise cut this thread's read of the
  // standard input short and end the program, where the service's waits go on.
  sigset_t watchSignal;
  sigemptyset(&watchSignal);
  sigaddset(&watchSignal, SIGIO);
  pthread_sigmask(SIG_BLOCK, &watchSignal, nullptr);
#endif
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
