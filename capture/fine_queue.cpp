#include "capture/fine_queue.h"

#include <mutex>
#include <utility>

namespace brantholm {
namespace {

struct FineQueue {
  std::mutex lock;
  std::vector<FineEvent> fines;
};

// Never destroyed: the monitor thread still appends while the process ends.
FineQueue& fineQueue() {
  static FineQueue& queue = *new FineQueue;
  return queue;
}

}  // namespace

void appendFine(FineEvent fine) {
  FineQueue& queue = fineQueue();
  std::lock_guard lock(queue.lock);
  queue.fines.push_back(std::move(fine));
}

std::vector<FineEvent> drainFines() {
  std::vector<FineEvent> taken;
  FineQueue& queue = fineQueue();
  std::lock_guard lock(queue.lock);
  taken.swap(queue.fines);
  return taken;
}

}  // namespace brantholm
