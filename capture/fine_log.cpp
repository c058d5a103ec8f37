#include "capture/fine_log.h"

#include <utility>

namespace brantholm {

void FineLog::record(FineEvent fine) {
  std::lock_guard lock(lock_);
  const std::uint64_t number = ++finesRecorded_;
  if (wake_) keepForStream({number, fine, false});
  pending_.push_back(std::move(fine));
}

void FineLog::setConnected(bool connected) {
  std::lock_guard lock(lock_);
  connected_ = connected;
  if (wake_) keepForStream({0, {}, connected});
}

// Waking costs a system call, so only the first of a burst of events does it.
void FineLog::keepForStream(LoggedEvent event) {
  unstreamed_.push_back(std::move(event));
  if (unstreamed_.size() == 1) wake_();
}

std::vector<FineEvent> FineLog::drain() {
  std::vector<FineEvent> taken;
  std::lock_guard lock(lock_);
  taken.swap(pending_);
  return taken;
}

void FineLog::setWakeUp(std::function<void()> wake) {
  std::lock_guard lock(lock_);
  wake_ = std::move(wake);
  if (!wake_) unstreamed_.clear();
}

// The two vectors trade places, so that neither side allocates once both have grown.
void FineLog::takeEvents(std::vector<LoggedEvent>& events) {
  events.clear();
  std::lock_guard lock(lock_);
  events.swap(unstreamed_);
}

}  // namespace brantholm
