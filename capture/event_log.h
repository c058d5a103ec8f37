#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/health.h"
#include "capture/logged_event.h"
#include "capture/run_totals.h"

namespace brantholm {

// What the monitor thread hands to the HTTP thread, by two ways out: the drain queue,
// which gives each fine to one caller of "/fines", and the event stream, which shows
// every gameplay event and each change of the game's health to every subscriber. Safe to
// call from any thread.
class EventLog {
 public:
  // The monitor's side. Gameplay events are numbered in one sequence; fines alone are
  // queued for the drain.
  void record(GameplayEvent event);
  // Keeps `health`; a change of it goes to the stream.
  void setHealth(const Health& health);

  [[nodiscard]] bool connected() const { return state_.load() != GameState::waiting; }
  [[nodiscard]] Game game() const { return game_.load(); }
  [[nodiscard]] GameState state() const { return state_.load(); }
  [[nodiscard]] std::optional<BlockProblem> problem() const;
  [[nodiscard]] Health health() const;
  [[nodiscard]] RunTotals totals() const;
  // Takes every pending fine, oldest first, and leaves the queue empty.
  [[nodiscard]] std::vector<GameplayEvent> drain();

  // The event stream's side. `wake` runs on the monitor's thread when events arrive
  // and none were waiting, without the log locked; until it is set, events are not
  // kept for a stream, and once it is unset it does not run again.
  void setWakeUp(std::function<void()> wake);
  // Replaces `events` with those waiting, oldest first, and leaves none waiting.
  void takeEvents(std::vector<LoggedEvent>& events);

 private:
  [[nodiscard]] bool keepForStream(LoggedEvent event);
  void wakeStream();

  mutable std::mutex lock_;
  std::vector<GameplayEvent> pending_;
  RunTotals totals_;
  std::vector<LoggedEvent> unstreamed_;
  std::uint64_t eventsRecorded_ = 0;
  bool streaming_ = false;  // a wake-up is set
  // Held while the wake-up runs, so that once it is unset it runs no more.
  std::mutex wakeLock_;
  std::function<void()> wake_;
  // Game and state are read by each poll, without the lock; the problem, rarely, with it.
  std::atomic<Game> game_{Game::unknown};
  std::atomic<GameState> state_{GameState::waiting};
  std::optional<BlockProblem> problem_;
};

}  // namespace brantholm
