#include "capture/monitor.h"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "capture/telemetry_block.h"
#include "platform/console.h"

namespace brantholm {
namespace {

constexpr std::string_view kOpenNotice = "[velkor] memoria compartida abierta — monitorizando multas";
constexpr std::string_view kClosedNotice = "[velkor] memoria compartida cerrada — esperando ETS2...";

using Clock = std::chrono::steady_clock;

// A sleep that a stop request cuts short. Built once per loop: constructing the
// condition variable allocates, and watching must not.
struct Pause {
  std::mutex mutex;
  std::condition_variable_any wake;

  void sleep(std::chrono::milliseconds duration, std::stop_token stop) {
    // The service's loop is never stopped: a plain sleep is one system call, a wait on
    // the condition variable two.
    if (!stop.stop_possible()) {
      std::this_thread::sleep_for(duration);
      return;
    }
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
  }
};

// One silent attempt: failing is the normal answer while no game runs.
bool openView(TelemetryView& telemetryView, std::atomic<bool>& connected) {
  OpenedView opened = openSharedMemory();
  if (!opened.view) return false;
  telemetryView = opened.view;
  connected = true;
  writeConsoleLine(kOpenNotice);
  return true;
}

void markClosed(std::atomic<bool>& connected) {
  writeConsoleLine(kClosedNotice);
  connected = false;
}

// Polls until the publisher withdraws the block or a stop is requested. The withdrawal
// check costs a system call, so it runs only once per period, not at every poll.
void watchView(TelemetryView& telemetryView, std::atomic<bool>& connected, std::stop_token stop,
               const MonitorTimings& timings, Pause& pause) {
  FineDetector detector;  // a new block starts with nothing seen
  Clock::time_point nextWithdrawalCheck = Clock::now() + timings.withdrawalCheckPeriod;
  while (!stop.stop_requested()) {
    poll(telemetryView.base, detector);
    pause.sleep(timings.pollPause, stop);
    if (Clock::now() < nextWithdrawalCheck) continue;
    if (closeIfWithdrawn(telemetryView)) {
      markClosed(connected);
      return;
    }
    nextWithdrawalCheck = Clock::now() + timings.withdrawalCheckPeriod;
  }
}

}  // namespace

void monitorLoop(TelemetryView& telemetryView, std::atomic<bool>& connected, std::stop_token stop,
                 const MonitorTimings& timings) {
  Pause pause;
  while (!stop.stop_requested()) {
    if (openView(telemetryView, connected)) {
      watchView(telemetryView, connected, stop, timings, pause);
    } else {
      pause.sleep(timings.openRetryPause, stop);
    }
  }
}

}  // namespace brantholm
