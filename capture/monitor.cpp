#include "capture/monitor.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/telemetry_block.h"
#include "platform/console.h"

namespace brantholm {
namespace {

constexpr std::string_view kOpenNotice = "[velkor] memoria compartida abierta — monitorizando multas";
constexpr std::string_view kClosedNotice = "[velkor] memoria compartida cerrada — esperando ETS2...";
constexpr std::string_view kUnusablePrefix = "[velkor] no se puede abrir la memoria compartida: ";

using Clock = std::chrono::steady_clock;

// A stop request cuts a pause short. Only tests stop the loop: they are noticed within
// a slice of the pause. A stop callback would wake the pause at once, but waiting for one
// that runs on another thread can hang where threads have no futex, as under MinGW's
// libstdc++ 12.
constexpr std::chrono::milliseconds kStopSlice{5};

template <typename Wait>
void pauseInSlices(std::chrono::milliseconds duration, std::stop_token stop, Wait wait) {
  if (!stop.stop_possible()) {
    wait(duration);
    return;
  }
  const Clock::time_point end = Clock::now() + duration;
  for (Clock::time_point now = Clock::now(); now < end && !stop.stop_requested(); now = Clock::now()) {
    if (wait(std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(kStopSlice, end - now)))) return;
  }
}

void sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
  pauseInSlices(duration, stop, [](std::chrono::milliseconds slice) {
    std::this_thread::sleep_for(slice);
    return false;
  });
}

// The pause between two polls; true when it ended early because the block may have been
// withdrawn or cut.
bool pauseWatching(const TelemetryView& telemetryView, std::chrono::milliseconds duration, std::stop_token stop) {
  bool changed = false;
  pauseInSlices(duration, stop, [&](std::chrono::milliseconds slice) {
    changed = awaitChange(telemetryView, slice);
    return changed;
  });
  return changed;
}

void count(std::atomic<std::uint64_t> MonitorProgress::*counter, MonitorProgress* progress) {
  if (progress) ++(progress->*counter);
}

std::optional<BlockProblem> problemOf(const OpenedView& failed) {
  switch (failed.unavailable) {
    case ViewUnavailable::absent: return std::nullopt;
    case ViewUnavailable::accessDenied:
      return BlockProblem{.reason = ProblemReason::accessDenied, .systemText = failed.error};
    case ViewUnavailable::tooSmall:
      return BlockProblem{.reason = ProblemReason::tooSmall,
                          .systemText = failed.error,
                          .size = failed.blockSize,
                          .sizeAtMost = failed.blockSizeAtMost,
                          .needed = kTelemetryViewSize};
  }
  return std::nullopt;
}

// What the player is told to do about a block that cannot be used. The system's own words
// for a block too small (on Windows, "access denied") would send them the wrong way.
std::string problemLine(const OpenedView& failed) {
  std::string line(kUnusablePrefix);
  if (failed.unavailable == ViewUnavailable::tooSmall) {
    line += std::string("el bloque del juego tiene ") + (failed.blockSizeAtMost ? "como mucho " : "") +
            std::to_string(failed.blockSize) + " bytes y se esperan " + std::to_string(kTelemetryViewSize) +
            " — actualiza el plugin de telemetría del juego";
  } else {
    line += failed.error + " — ejecuta el juego y Brantholm con el mismo usuario (o los dos como administrador)";
  }
  return line;
}

// While no block exists, failing is the normal answer and nothing is said. A block that
// exists but cannot be used is named in the log, and once on the console until the
// reason changes or the block opens or goes.
void tellUnusable(const OpenedView& failed, EventLog& log) {
  std::optional<BlockProblem> problem = problemOf(failed);
  if (problem == log.problem()) return;
  const bool isNew = problem.has_value();
  log.setHealth({.game = Game::unknown, .state = GameState::waiting, .problem = std::move(problem)});
  if (isNew) writeConsoleLine(problemLine(failed));
}

bool openView(TelemetryView& telemetryView, EventLog& log, MonitorProgress* progress) {
  OpenedView opened = openSharedMemory();
  count(&MonitorProgress::openAttempts, progress);
  if (!opened.view) {
    tellUnusable(opened, log);
    return false;
  }
  telemetryView = opened.view;
  return true;
}

bool pollCounted(const TelemetryView& telemetryView, EventDetector& detector, EventLog& log, MonitorProgress* progress,
                 Clock::time_point now = Clock::now()) {
  const bool readWhole = poll(telemetryView, detector, log, now);
  count(&MonitorProgress::polls, progress);
  return readWhole;
}

// The block opened: the first poll takes its flags in and tells the log the game and its
// state. As with the closed notice, the log changes before the line says so: a client
// that reads the line and then asks "/health" must see the change.
// Returns whether that poll read the block whole.
bool announceOpened(const TelemetryView& telemetryView, EventDetector& detector, EventLog& log,
                    MonitorProgress* progress) {
  const bool readWhole = pollCounted(telemetryView, detector, log, progress);
  if (!readWhole) log.setHealth({.game = Game::unknown, .state = GameState::stopped, .problem = std::nullopt});
  writeConsoleLine(kOpenNotice);
  return readWhole;
}

void markClosed(EventLog& log) {
  log.setHealth({});
  writeConsoleLine(kClosedNotice);
}

// Polls until the publisher withdraws the block or a stop is requested. A poll that
// cannot read the block whole, or a pause that the block's change cuts short, finds it
// withdrawn or cut, so that its successor is looked for at once; whether the name still
// leads to the block costs opening it, so that is asked only once per period.
void watchView(TelemetryView& telemetryView, EventDetector& detector, EventLog& log, std::stop_token stop,
               const MonitorTimings& timings, MonitorProgress* progress) {
  detector = detectorForNextBlock(detector);  // a new block starts a new session
  bool readWhole = announceOpened(telemetryView, detector, log, progress);
  Clock::time_point nextReplacementCheck = Clock::now() + timings.withdrawalCheckPeriod;
  while (!stop.stop_requested()) {
    if (!readWhole && closeIfWithdrawn(telemetryView)) break;
    if (pauseWatching(telemetryView, timings.pollPause, stop) && closeIfWithdrawn(telemetryView)) break;
    // One reading of the clock serves the check and the poll's judgement of a hung game.
    const Clock::time_point now = Clock::now();
    if (now >= nextReplacementCheck) {
      if (closeIfReplaced(telemetryView)) break;
      nextReplacementCheck = Clock::now() + timings.withdrawalCheckPeriod;
    }
    readWhole = pollCounted(telemetryView, detector, log, progress, now);
  }
  if (!telemetryView) markClosed(log);
}

}  // namespace

void monitorLoop(TelemetryView& telemetryView, EventLog& log, std::stop_token stop, const MonitorTimings& timings,
                 MonitorProgress* progress) {
  // A block is often published again right after it was withdrawn (a plugin reloaded, a
  // game restarted): for a while it is looked for at the polling pace.
  Clock::time_point quickRetriesEnd{};
  EventDetector detector;
  while (!stop.stop_requested()) {
    if (openView(telemetryView, log, progress)) {
      watchView(telemetryView, detector, log, stop, timings, progress);
      quickRetriesEnd = Clock::now() + timings.withdrawalCheckPeriod;
    } else {
      sleepUnlessStopped(Clock::now() < quickRetriesEnd ? timings.pollPause : timings.openRetryPause, stop);
    }
  }
}

}  // namespace brantholm
