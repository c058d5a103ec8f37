#include "capture/event_log.h"

#include <utility>

namespace brantholm {

void EventLog::record(GameplayEvent event) {
  bool wakeOwed = false;
  {
    std::lock_guard lock(lock_);
    const std::uint64_t number = ++eventsRecorded_;
    const auto at = std::chrono::system_clock::now();
    if (event.type == EventType::fine) pending_.push_back(event);
    totals_.count(event, number, at);
    if (streaming_) wakeOwed = keepForStream({.number = number, .event = std::move(event), .at = at, .health = {}});
  }
  if (wakeOwed) wakeStream();
}

RunTotals EventLog::totals() const {
  std::lock_guard lock(lock_);
  return totals_;
}

void EventLog::setHealth(const Health& health) {
  bool wakeOwed = false;
  {
    std::lock_guard lock(lock_);
    if (health == Health{game_.load(), state_.load(), problem_}) return;
    game_ = health.game;
    state_ = health.state;
    problem_ = health.problem;
    if (streaming_) wakeOwed = keepForStream({.event = {}, .at = std::chrono::system_clock::now(), .health = health});
  }
  if (wakeOwed) wakeStream();
}

std::optional<BlockProblem> EventLog::problem() const {
  std::lock_guard lock(lock_);
  return problem_;
}

Health EventLog::health() const {
  std::lock_guard lock(lock_);
  return {game_.load(), state_.load(), problem_};
}

// Waking costs a system call, so only the first of a burst of events does it. Returns
// whether this one does.
bool EventLog::keepForStream(LoggedEvent event) {
  unstreamed_.push_back(std::move(event));
  return unstreamed_.size() == 1;
}

// Outside the events' lock: the woken thread takes that lock at once, and would
// otherwise have to sleep on it until the wake-up's system call has returned.
void EventLog::wakeStream() {
  std::lock_guard lock(wakeLock_);
  if (wake_) wake_();
}

std::vector<GameplayEvent> EventLog::drain() {
  std::vector<GameplayEvent> taken;
  std::lock_guard lock(lock_);
  taken.swap(pending_);
  return taken;
}

void EventLog::setWakeUp(std::function<void()> wake) {
  std::scoped_lock lock(wakeLock_, lock_);
  wake_ = std::move(wake);
  streaming_ = static_cast<bool>(wake_);
  if (!streaming_) unstreamed_.clear();
}

// The two vectors trade places, so that neither side allocates once both have grown.
void EventLog::takeEvents(std::vector<LoggedEvent>& events) {
  events.clear();
  std::lock_guard lock(lock_);
  events.swap(unstreamed_);
}

}  // namespace brantholm
