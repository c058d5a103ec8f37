#include "capture/fine_queue.h"

#include <mutex>
#include <utility>

namespace brantholm {
namespace {

std::mutex fineQueueLock;
std::vector<FineEvent> fineQueue;

}  // namespace

void appendFine(FineEvent fine) {
  std::lock_guard lock(fineQueueLock);
  fineQueue.push_back(std::move(fine));
}

std::vector<FineEvent> drainFines() {
  std::vector<FineEvent> taken;
  std::lock_guard lock(fineQueueLock);
  taken.swap(fineQueue);
  return taken;
}

}  // namespace brantholm
