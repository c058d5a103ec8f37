#include "capture/monitor.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "capture/telemetry_block.h"
#include "platform/console.h"

namespace brantholm {
namespace {

constexpr std::string_view kOpenNotice = "[velkor] memoria compartida abierta — monitorizando multas";
constexpr std::string_view kClosedNotice = "[velkor] memoria compartida cerrada — esperando ETS2...";

using Clock = std::chrono::steady_clock;

// A sleep that a stop request cuts short. Only tests stop the loop: they are noticed
// within a slice of the pause. A stop callback would wake the sleep at once, but waiting
// for one that runs on another thread can hang where threads have no futex, as under
// MinGW's libstdc++ 12.
void sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  constexpr std::chrono::milliseconds kSlice{5};
  const Clock::time_point end = Clock::now() + duration;
  for (Clock::time_point now = Clock::now(); now < end && !stop.stop_requested(); now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - now));
  }
}

// One silent attempt: failing is the normal answer while no game runs.
bool openView(TelemetryView& telemetryView, FineLog& log) {
  OpenedView opened = openSharedMemory();
  if (!opened.view) return false;
  telemetryView = opened.view;
  log.setConnected(true);
  writeConsoleLine(kOpenNotice);
  return true;
}

// As with the open notice, the state changes before the line says so: a client that
// reads the line and then asks "/health" must see the change.
void markClosed(FineLog& log) {
  log.setConnected(false);
  writeConsoleLine(kClosedNotice);
}

// Polls until the publisher withdraws the block or a stop is requested. The withdrawal
// check costs a system call, so it runs only once per period, not at every poll.
void watchView(TelemetryView& telemetryView, FineLog& log, std::stop_token stop,
               const MonitorTimings& timings) {
  FineDetector detector;  // a new block starts with nothing seen
  Clock::time_point nextWithdrawalCheck = Clock::now() + timings.withdrawalCheckPeriod;
  while (!stop.stop_requested()) {
    poll(telemetryView.base, detector, log);
    sleepUnlessStopped(timings.pollPause, stop);
    if (Clock::now() < nextWithdrawalCheck) continue;
    if (closeIfWithdrawn(telemetryView)) {
      markClosed(log);
      return;
    }
    nextWithdrawalCheck = Clock::now() + timings.withdrawalCheckPeriod;
  }
}

}  // namespace

void monitorLoop(TelemetryView& telemetryView, FineLog& log, std::stop_token stop,
                 const MonitorTimings& timings) {
  while (!stop.stop_requested()) {
    if (openView(telemetryView, log)) {
      watchView(telemetryView, log, stop, timings);
    } else {
      sleepUnlessStopped(timings.openRetryPause, stop);
    }
  }
}

}  // namespace brantholm
