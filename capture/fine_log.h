#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "capture/fine_event.h"

namespace brantholm {

// Something the monitor saw, for the event stream: a fine, numbered from 1 in the order
// of this run, or a change of whether the telemetry block is open.
struct LoggedEvent {
  std::uint64_t fineNumber = 0;  // 0 for a change of `connected`
  FineEvent fine;
  bool connected = false;

  friend bool operator==(const LoggedEvent&, const LoggedEvent&) = default;
};

// What the monitor thread hands to the HTTP thread, by two ways out: the drain queue,
// which gives each fine to one caller of "/fines", and the event stream, which shows
// every fine to every subscriber. Safe to call from any thread.
class FineLog {
 public:
  // The monitor's side.
  void record(FineEvent fine);
  void setConnected(bool connected);

  [[nodiscard]] bool connected() const { return connected_.load(); }
  // Takes every pending fine, oldest first, and leaves the queue empty.
  [[nodiscard]] std::vector<FineEvent> drain();

  // The event stream's side. `wake` runs on the monitor's thread when events arrive
  // and none were waiting; until it is set, events are not kept for a stream.
  void setWakeUp(std::function<void()> wake);
  // Replaces `events` with those waiting, oldest first, and leaves none waiting.
  void takeEvents(std::vector<LoggedEvent>& events);

 private:
  void keepForStream(LoggedEvent event);

  std::mutex lock_;
  std::vector<FineEvent> pending_;
  std::vector<LoggedEvent> unstreamed_;
  std::uint64_t finesRecorded_ = 0;
  std::function<void()> wake_;
  std::atomic<bool> connected_{false};
};

}  // namespace brantholm
